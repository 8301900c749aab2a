#include "ui/theme/Card.h"

#include "ui/theme/Theme.h"

#include <algorithm>

namespace vantrel {

namespace {

constexpr int contentSpacing = 16;

// A card keeps its width whatever its content asks for, so that long text wraps inside it instead
// of widening it. It holds one box, which carries the card's look and the content.
struct VantrelCard {
    GtkWidget parent_instance;
    GtkWidget* box;
    int width;
};

struct VantrelCardClass {
    GtkWidgetClass parent_class;
};

G_DEFINE_TYPE(VantrelCard, vantrel_card, GTK_TYPE_WIDGET)

#define VANTREL_CARD(object) (G_TYPE_CHECK_INSTANCE_CAST((object), vantrel_card_get_type(), VantrelCard))

void vantrel_card_measure(GtkWidget* widget, GtkOrientation orientation, int,
    int* minimum, int* natural, int* minimumBaseline, int* naturalBaseline)
{
    auto* card = VANTREL_CARD(widget);
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
        *minimum = *natural = card->width;
        return;
    }
    // The card is never wider than its width, whatever width it is offered.
    gtk_widget_measure(card->box, orientation, card->width, minimum, natural, minimumBaseline, naturalBaseline);
}

// Given more room than its width, the card stays its width, centred in that room.
void vantrel_card_size_allocate(GtkWidget* widget, int width, int height, int baseline)
{
    auto* card = VANTREL_CARD(widget);
    int boxWidth = std::min(width, card->width);
    graphene_point_t offset = GRAPHENE_POINT_INIT(float(width - boxWidth) / 2, 0);
    gtk_widget_allocate(card->box, boxWidth, height, baseline, gsk_transform_translate(nullptr, &offset));
}

GtkSizeRequestMode vantrel_card_get_request_mode(GtkWidget*)
{
    return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void vantrel_card_dispose(GObject* object)
{
    auto* card = VANTREL_CARD(object);
    g_clear_pointer(&card->box, gtk_widget_unparent);
    G_OBJECT_CLASS(vantrel_card_parent_class)->dispose(object);
}

void vantrel_card_class_init(VantrelCardClass* cardClass)
{
    G_OBJECT_CLASS(cardClass)->dispose = vantrel_card_dispose;
    auto* widgetClass = GTK_WIDGET_CLASS(cardClass);
    widgetClass->measure = vantrel_card_measure;
    widgetClass->size_allocate = vantrel_card_size_allocate;
    widgetClass->get_request_mode = vantrel_card_get_request_mode;
    gtk_widget_class_set_css_name(widgetClass, "vantrelcard");
    gtk_widget_class_set_accessible_role(widgetClass, GTK_ACCESSIBLE_ROLE_GROUP);
}

void vantrel_card_init(VantrelCard* card)
{
    card->width = 0;
    card->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, contentSpacing);
    gtk_widget_add_css_class(card->box, "vantrel-card");
    gtk_widget_set_parent(card->box, GTK_WIDGET(card));
}

} // namespace

GtkWidget* styledCard(int width, std::initializer_list<GtkWidget*> children)
{
    Theme::install();
    auto* card = VANTREL_CARD(g_object_new(vantrel_card_get_type(), nullptr));
    card->width = width;
    gtk_widget_set_halign(GTK_WIDGET(card), GTK_ALIGN_CENTER);
    for (GtkWidget* child : children)
        gtk_box_append(GTK_BOX(card->box), child);
    return GTK_WIDGET(card);
}

void cardAppend(GtkWidget* card, GtkWidget* child)
{
    gtk_box_append(GTK_BOX(VANTREL_CARD(card)->box), child);
}

} // namespace vantrel
