/*
 * Checks the theme's buttons, text fields, cards, screen page and logo by showing them in windows,
 * measuring their boxes and comparing single pixels of rendered pictures with the theme's colours.
 * The usual path is to set the appearance, build the widgets, show them, render, compare and
 * destroy the window. The appearance is shared by the whole process, so each test that compares
 * colours sets it first and does not rely on what an earlier test left. Pixel positions are chosen
 * from the layout: inside the padding, on the outline, or just outside the edge.
 */
#include "Rendering.h"

#include "support/TestEnvironment.h"
#include "ui/theme/Fonts.h"
#include "ui/theme/Theme.h"
#include "ui/theme/VantrelLogo.h"
#include "ui/theme/ButtonStyle.h"
#include "ui/theme/Card.h"
#include "ui/theme/ScreenPage.h"
#include "ui/theme/TextField.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

constexpr Appearance bothAppearances[] = { Appearance::light, Appearance::dark };

// Gives the text used both as the button's label and in the picture's name. The switch has no
// default, so compilers that warn about unhandled enumerators point here when a kind is added.
char const* kindName(ButtonStyle::Kind kind)
{
    switch (kind) {
    case ButtonStyle::Kind::primary: return "primary";
    case ButtonStyle::Kind::secondary: return "secondary";
    case ButtonStyle::Kind::ghost: return "ghost";
    }
    return "";
}

// A box with room around its child, so that what a control draws outside its edges (a focus ring,
// a shadow) is in the picture.
GtkWidget* framed(GtkWidget* child, int margin = 8)
{
    GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The margins belong to the child and lie outside its border box, so the child starts at
    // (margin, margin) in the frame. With the default of 8, the text field test can read 6 pixels
    // left of the field and still be inside the picture.
    gtk_widget_set_margin_start(child, margin);
    gtk_widget_set_margin_end(child, margin);
    gtk_widget_set_margin_top(child, margin);
    gtk_widget_set_margin_bottom(child, margin);
    gtk_box_append(GTK_BOX(frame), child);
    return frame;
}

// The top left corner of the widget's border box, in the coordinates of the other widget. Pixel
// positions in a picture of that other widget can be derived from it directly.
graphene_point_t origin(GtkWidget* widget, GtkWidget* in)
{
    return borderBox(widget, in).origin;
}

} // namespace

struct ButtonCase {
    ButtonStyle::Kind kind;
    std::optional<ThemeColor> fill; // none: clear
    // Has to be set in every case, also for a kind that is clear at rest, because the test
    // dereferences it without a check.
    std::optional<ThemeColor> pressedFill;
    std::optional<ThemeColor> outline; // none: the same as the fill
};

TEST(Button, FillsOutlinesAndPressedFillsByKind)
{
    std::vector<ButtonCase> const cases {
        { ButtonStyle::Kind::primary, ThemeColor::accent, ThemeColor::accentPressed, std::nullopt },
        { ButtonStyle::Kind::secondary, ThemeColor::raised, ThemeColor::fillMuted, ThemeColor::borderStrong },
        { ButtonStyle::Kind::ghost, std::nullopt, ThemeColor::fillPressed, std::nullopt },
    };
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    std::vector<GtkWidget*> buttons;
    for (auto const& item : cases) {
        // The buttons are added in the order of the cases; the loop below pairs the two lists by
        // index.
        buttons.push_back(styledButton(kindName(item.kind), { .kind = item.kind }));
        gtk_box_append(GTK_BOX(row), buttons.back());
    }
    GtkWindow* window = showInWindow(framed(row));

    for (auto appearance : bothAppearances) {
        setAppearance(appearance);
        for (std::size_t index = 0; index < cases.size(); ++index) {
            auto const& item = cases[index];
            GtkWidget* button = buttons[index];
            std::string name = std::string("button-") + kindName(item.kind) + "-" + appearanceName(appearance);
            SCOPED_TRACE(name);

            auto resting = render(button, name);
            // Halfway down, the row misses the rounded corners. Column 0 is then the outline, and
            // column 4 lies between the outline and the label, within the 12 pixels of padding, so
            // no glyph gets into the sample.
            int middle = resting.height() / 2;
            Pixel fill = resting.at(4, middle);
            Pixel edge = resting.at(0, middle);
            if (item.fill) {
                EXPECT_TRUE(hasColor(fill, rgbOf(*item.fill, appearance))) << describe(fill);
                // Without an outline of its own a kind must show its fill right up to the edge:
                // primary expects accent in both places, secondary expects borderStrong at column
                // 0 and raised at column 4.
                auto outline = item.outline.value_or(*item.fill);
                EXPECT_TRUE(hasColor(edge, rgbOf(outline, appearance))) << describe(edge);
            } else {
                // Just the alpha is compared, since a fully transparent pixel has no meaningful
                // colour.
                EXPECT_EQ(fill.a, 0) << "a resting ghost button is clear: " << describe(fill);
                EXPECT_EQ(edge.a, 0) << describe(edge);
            }

            // Setting the flag directly stands for a press without needing a pointer; the FALSE
            // adds it to the other state flags instead of replacing them. It is taken off again
            // below, or the resting picture in the next appearance would show a pressed button.
            gtk_widget_set_state_flags(button, GTK_STATE_FLAG_ACTIVE, FALSE);
            settle();
            auto pressed = render(button, name + "-pressed");
            Pixel pressedFill = pressed.at(4, middle);
            EXPECT_TRUE(hasColor(pressedFill, rgbOf(*item.pressedFill, appearance))) << describe(pressedFill);
            gtk_widget_unset_state_flags(button, GTK_STATE_FLAG_ACTIVE);
            settle();
        }
    }
    gtk_window_destroy(window);
}

TEST(Button, CastsAFaintShadowBelowExceptWhenGhost)
{
    setAppearance(Appearance::light);
    GtkWidget* secondary = styledButton("Use Cloud", { .kind = ButtonStyle::Kind::secondary });
    GtkWidget* ghost = styledButton("Engine Settings…", { .kind = ButtonStyle::Kind::ghost });
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_append(GTK_BOX(row), secondary);
    gtk_box_append(GTK_BOX(row), ghost);
    GtkWidget* frame = framed(row);
    GtkWindow* window = showInWindow(frame);
    // The frame is rendered and not the buttons, because a shadow falls outside the button's own
    // box and would be cut off.
    auto image = render(frame, "button-shadows-light");
    for (auto [button, shadowed] : { std::pair { secondary, true }, std::pair { ghost, false } }) {
        auto box = borderBox(button, frame);
        // The origin plus the height is the first row below the button; half the width keeps the
        // sample away from the corners.
        Pixel below = image.at(int(box.origin.x + box.size.width / 2), int(box.origin.y + box.size.height));
        if (shadowed) {
            EXPECT_GT(below.a, 0) << "black at 5 %, one pixel down";
            // 5 % of 255 is about 13, so the accepted alpha of 1 to 39 leaves room for blur and
            // rounding. The red limit makes sure that the pixel is dark and not a light glow.
            EXPECT_LT(below.a, 40) << describe(below);
            EXPECT_LT(below.r, 40) << describe(below);
        } else {
            EXPECT_EQ(below.a, 0) << describe(below);
        }
    }
    gtk_window_destroy(window);
}

TEST(Button, IsThirtyFourHighOrFortyWhenLargeAndAsWideAsItsLabelAndPadding)
{
    struct Case {
        bool large;
        int height;
        int padding;
    };
    for (auto [large, height, padding] : { Case { false, 34, 12 }, Case { true, 40, 16 } }) {
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* button = styledButton("Start on this computer", { .kind = ButtonStyle::Kind::secondary, .large = large });
        gtk_box_append(GTK_BOX(column), button);
        // The window is far wider than the button: its width follows the label, not the column.
        GtkWindow* window = showInWindow(column, 600, 200);
        GtkWidget* label = gtk_button_get_child(GTK_BUTTON(button));
        auto box = borderBox(button);
        EXPECT_EQ(box.size.height, height) << "large " << large;
        // What the button adds to its label is the padding on both sides, so 24 pixels for the
        // normal size and 32 for the large one. Measuring against the label keeps the check
        // independent of the font.
        EXPECT_EQ(box.size.width - borderBox(label).size.width, 2 * padding) << "large " << large;
        // A vertical box offers a child its full width, here 600, so staying under 400 shows that
        // the button did not stretch.
        EXPECT_LT(box.size.width, 400);
        gtk_window_destroy(window);
    }
}

TEST(Button, DisabledIsDrawnAtHalfOpacityAndDoesNotReact)
{
    setAppearance(Appearance::light);
    GtkWidget* button = styledButton("Sign in", { .kind = ButtonStyle::Kind::primary, .large = true });
    int clicks = 0;
    // The plus sign turns the lambda into a plain function pointer, which the cast in G_CALLBACK
    // needs.
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) { ++*static_cast<int*>(data); }), &clicks);
    gtk_widget_set_sensitive(button, FALSE);
    GtkWindow* window = showInWindow(framed(button));
    auto image = render(button, "button-primary-disabled-light");
    Pixel fill = image.at(4, image.height() / 2);
    // Half of 255 is 127.5, hence 128 with a little room. The colour is compared by channel, taken
    // from the 0xRRGGBB value by shifting; red and green must still equal the full accent, as the
    // opacity shows in the alpha alone.
    EXPECT_NEAR(fill.a, 128, 3) << describe(fill);
    auto accent = rgbOf(ThemeColor::accent, Appearance::light);
    EXPECT_NEAR(fill.r, int(accent >> 16), 3) << describe(fill);
    EXPECT_NEAR(fill.g, int((accent >> 8) & 0xFF), 3) << describe(fill);

    gtk_widget_activate(button);
    // Gives a click that arrives late the time to be counted before the zero is checked.
    settle();
    EXPECT_EQ(clicks, 0);
    gtk_window_destroy(window);
}

TEST(TextField, IsThirtySixHighRaisedAndOutlinedAndItsFocusRingTakesNoRoom)
{
    for (auto appearance : bothAppearances) {
        setAppearance(appearance);
        GtkWidget* field = styledTextField("you@example.com");
        gtk_widget_set_size_request(field, 240, -1);
        GtkWidget* other = styledTextField("Other");
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        gtk_box_append(GTK_BOX(column), field);
        gtk_box_append(GTK_BOX(column), other);
        GtkWidget* frame = framed(column);
        GtkWindow* window = showInWindow(frame);
        // Focus goes to the second field first, because a new window may give it to the first one
        // and the resting picture would then show the ring.
        gtk_widget_grab_focus(other);
        settle();
        std::string name = std::string("field-") + appearanceName(appearance);

        auto box = borderBox(field, frame);
        EXPECT_EQ(box.size.height, 36);
        auto at = box.origin;
        int width = int(box.size.width);
        int height = int(box.size.height);
        // The samples are taken in the frame's picture, so they start from the field's origin
        // there. With the field at y 8 and 36 high, the middle row is 8 + 18 = 26.
        int middle = int(at.y) + height / 2;

        auto resting = render(frame, name);
        EXPECT_TRUE(hasColor(resting.at(int(at.x) + 4, middle), rgbOf(ThemeColor::raised, appearance))) << describe(resting.at(int(at.x) + 4, middle));
        EXPECT_TRUE(hasColor(resting.at(int(at.x), middle), rgbOf(ThemeColor::borderStrong, appearance))) << describe(resting.at(int(at.x), middle));
        EXPECT_EQ(resting.at(int(at.x) - 3, middle).a, 0) << "no ring without focus";

        ASSERT_TRUE(gtk_widget_grab_focus(field));
        // The keyboard focus of an entry sits on the text widget inside it, not on the entry
        // itself, so either one counts. The ?: gives the focus child, or the field when there is
        // none.
        EXPECT_TRUE(runMainLoopUntil([&] { return gtk_widget_has_focus(gtk_widget_get_focus_child(field) ?: field) || gtk_widget_has_focus(field); }));
        settle();
        auto focused = render(frame, name + "-focused");
        EXPECT_TRUE(hasColor(focused.at(int(at.x), middle), rgbOf(ThemeColor::accent, appearance))) << describe(focused.at(int(at.x), middle));
        EXPECT_TRUE(hasColor(focused.at(int(at.x) - 3, middle), rgbOf(ThemeColor::accentTint, appearance))) << describe(focused.at(int(at.x) - 3, middle));
        // Mirrors the sample on the left: for a field covering columns 8 to 247, 8 - 3 = 5 and 8 +
        // 240 + 2 = 250 are both the third pixel outside the edge.
        EXPECT_TRUE(hasColor(focused.at(int(at.x) + width + 2, middle), rgbOf(ThemeColor::accentTint, appearance)));
        EXPECT_TRUE(hasColor(focused.at(int(at.x) + width / 2, int(at.y) - 3), rgbOf(ThemeColor::accentTint, appearance)));
        // This pixel covers the stretch from 5 to 6 pixels outside the edge, just past the end of
        // the ring.
        EXPECT_EQ(focused.at(int(at.x) - 6, middle).a, 0) << "the ring ends 4.5 px outside the edge";

        // Measured again with the focus in place: the ring may be painted outside the box but must
        // not count in the layout. The field below would be the first to show it, as it has to
        // stay exactly the height plus the spacing of 12 further down.
        auto after = borderBox(field, frame);
        EXPECT_EQ(after.size.width, width);
        EXPECT_EQ(after.size.height, height);
        EXPECT_EQ(after.origin.x, at.x);
        EXPECT_EQ(after.origin.y, at.y);
        auto otherAt = origin(other, frame);
        EXPECT_EQ(otherAt.y, at.y + height + 12) << "focus moved the layout";
        gtk_window_destroy(window);
    }
}

TEST(TextField, ShowsItsPlaceholderInTheFaintColourAndNamesItselfByIt)
{
    setAppearance(Appearance::light);
    GtkWidget* field = styledTextField("████████");
    GtkWidget* labelled = styledTextField("Paste a token", { .secure = true, .mono = true, .label = "Access token" });
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_box_append(GTK_BOX(column), field);
    gtk_box_append(GTK_BOX(column), labelled);
    GtkWindow* window = showInWindow(framed(column));
    auto image = render(field, "field-placeholder-light");
    // Counts the pixels within 3 of the faint colour. Glyph edges blend into the background and
    // drop out, so the match comes from the bodies of the letters; dimming would shift those as
    // well and leave too few.
    EXPECT_GT(image.count(rgbOf(ThemeColor::textFaint, Appearance::light), 3), 30)
        << "the placeholder is drawn in textFaint, not dimmed";

    // This GTK check returns null when the property has the expected value and otherwise a string
    // with the actual one, which is why null is the pass and the string goes into the message. The
    // first field has no label option and is named by its placeholder; the second has both, and
    // the label wins.
    g_autofree char* plain = gtk_test_accessible_check_property(GTK_ACCESSIBLE(field), GTK_ACCESSIBLE_PROPERTY_LABEL, "████████");
    EXPECT_EQ(plain, nullptr) << plain;
    g_autofree char* secure = gtk_test_accessible_check_property(GTK_ACCESSIBLE(labelled), GTK_ACCESSIBLE_PROPERTY_LABEL, "Access token");
    EXPECT_EQ(secure, nullptr) << secure;
    gtk_window_destroy(window);
}

TEST(TextField, SecureMasksWhatIsTypedAndPlainShowsIt)
{
    setAppearance(Appearance::dark);
    GtkWidget* secure = styledTextField("Paste a token", { .secure = true, .mono = true });
    GtkWidget* plain = styledTextField("Workspace address", { .mono = true });
    ASSERT_TRUE(GTK_IS_EDITABLE(secure));
    ASSERT_TRUE(GTK_IS_EDITABLE(plain));
    gtk_editable_set_text(GTK_EDITABLE(secure), "tok-123");
    gtk_editable_set_text(GTK_EDITABLE(plain), "https://cloud.example");
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_box_append(GTK_BOX(column), secure);
    gtk_box_append(GTK_BOX(column), plain);
    GtkWindow* window = showInWindow(framed(column));
    render(secure, "field-secure-dark");
    render(plain, "field-mono-dark");

    // Masking concerns the display alone: the field must still hand back what was typed, or a
    // sign-in would send the mask.
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(secure)), "tok-123");
    // The outer widgets pass editing on to an inner GtkText, and that is where the visibility
    // setting can be read.
    GtkEditable* secureText = gtk_editable_get_delegate(GTK_EDITABLE(secure));
    GtkEditable* plainText = gtk_editable_get_delegate(GTK_EDITABLE(plain));
    ASSERT_TRUE(GTK_IS_TEXT(secureText));
    ASSERT_TRUE(GTK_IS_TEXT(plainText));
    EXPECT_FALSE(gtk_text_get_visibility(GTK_TEXT(secureText)));
    EXPECT_TRUE(gtk_text_get_visibility(GTK_TEXT(plainText)));
    gtk_window_destroy(window);
}

TEST(Card, IsExactlyItsWidthRaisedAndOutlinedWithTheContentInset)
{
    for (auto appearance : bothAppearances) {
        setAppearance(appearance);
        GtkWidget* title = gtk_label_new("The web app isn't bundled");
        GtkWidget* body = gtk_label_new(
            "This build has no lib/vantrel-studio/web. Build with scripts/build.sh, or set VANTREL_WEB_DIR "
            "to a web build folder. This sentence runs on long enough to wrap several times inside the card.");
        gtk_label_set_wrap(GTK_LABEL(body), TRUE);
        gtk_label_set_xalign(GTK_LABEL(body), 0);
        gtk_label_set_xalign(GTK_LABEL(title), 0);
        // The title goes in at construction and the body through cardAppend, so the positions
        // below also check that both ways give the same spacing.
        GtkWidget* card = styledCard(420, { title });
        cardAppend(card, body);
        GtkWidget* frame = framed(card, 16);
        // At 900 the window is far wider than the card, which must neither fill it nor be widened
        // by the long text.
        GtkWindow* window = showInWindow(frame, 900, -1);
        std::string name = std::string("card-") + appearanceName(appearance);

        EXPECT_EQ(borderBox(card).size.width, 420) << "long text wraps inside the card instead of widening it";
        // More than twice the height of the one-line title means that the body really wrapped;
        // without that the width check would prove little.
        EXPECT_GT(gtk_widget_get_height(body), gtk_widget_get_height(title) * 2);
        auto titleAt = origin(title, card);
        auto bodyAt = origin(body, card);
        EXPECT_EQ(titleAt.x, 28);
        EXPECT_EQ(titleAt.y, 28);
        EXPECT_EQ(bodyAt.y, 28 + gtk_widget_get_height(title) + 16);
        EXPECT_EQ(gtk_widget_get_width(body), 420 - 56);
        // The inset of 28 at top and bottom and the gap of 16 must account for all the height
        // beyond the labels. With a title of 20 and a body of 100, that is 28 + 20 + 16 + 100 + 28
        // = 192.
        EXPECT_EQ(gtk_widget_get_height(card), 28 + gtk_widget_get_height(title) + 16 + gtk_widget_get_height(body) + 28);

        auto image = render(card, name);
        int middle = image.height() / 2;
        // Column 10 lies within the inset of 28, so the sample meets the card's fill and no text.
        EXPECT_TRUE(hasColor(image.at(10, middle), rgbOf(ThemeColor::raised, appearance))) << describe(image.at(10, middle));
        EXPECT_TRUE(hasColor(image.at(0, middle), rgbOf(ThemeColor::border, appearance))) << describe(image.at(0, middle));
        EXPECT_TRUE(hasColor(image.at(image.width() / 2, 0), rgbOf(ThemeColor::border, appearance)));
        // The corner pixel lies outside the curve; a limit of 60 instead of 0 allows for blending
        // along the edge.
        EXPECT_LT(image.at(0, 0).a, 60) << "rounded corners";
        gtk_window_destroy(window);
    }
}

TEST(Card, KeepsItsWidthForShortContent)
{
    GtkWidget* card = styledCard(460, { gtk_label_new("Hi") });
    GtkWindow* window = showInWindow(framed(card), 900, -1);
    // The counterpart of the wrapping test: short content must not let the card shrink.
    EXPECT_EQ(borderBox(card).size.width, 460);
    gtk_window_destroy(window);
}

TEST(ScreenPage, CentresShortContentAndScrollsLongContent)
{
    setAppearance(Appearance::light);
    struct Case {
        int contentHeight;
        bool scrolls;
    };
    for (auto [contentHeight, scrolls] : { Case { 100, false }, Case { 2000, true } }) {
        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_size_request(content, 100, contentHeight);
        // Fills the content with a colour unlike the page's, so that the picture can show where it
        // was placed.
        Theme::useFill(content, ThemeColor::accent);
        GtkWidget* page = screenPage(content);
        GtkWindow* window = showInWindow(page, 600, 500);
        SCOPED_TRACE(contentHeight);

        auto at = origin(content, page);
        // Long content keeps a scroll bar in sight, and is centred in the width left beside it.
        GtkWidget* scrollBar = gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(page));
        EXPECT_EQ(gtk_widget_get_mapped(scrollBar), scrolls);
        // The width of the scrolled window's child is what the scroll bar leaves over. It is the
        // full 600 for short content, which then starts at (600 - 100) / 2 = 250.
        int beside = gtk_widget_get_width(gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(page)));
        EXPECT_EQ(beside < 600, scrolls);
        EXPECT_EQ(at.x, (beside - 100) / 2);
        GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(page));
        if (scrolls) {
            EXPECT_EQ(at.y, 52);
            // The scroll range has to hold the top inset, the content and the bottom inset, at
            // least 52 + 2000 + 24 = 2076; without the last part the content would end flush with
            // the window.
            EXPECT_GE(gtk_adjustment_get_upper(vertical), 52 + 2000 + 24);
            EXPECT_LT(gtk_adjustment_get_page_size(vertical), gtk_adjustment_get_upper(vertical));
        } else {
            // Centred between the top and bottom insets: 52 + (500 - 52 - 24 - 100) / 2.
            EXPECT_EQ(at.y, 214);
            EXPECT_LE(gtk_adjustment_get_upper(vertical), gtk_adjustment_get_page_size(vertical));
            auto image = render(page, "page-short-light");
            EXPECT_TRUE(hasColor(image.at(20, 20), rgbOf(ThemeColor::background, Appearance::light)));
            // The short content covers columns 250 to 349 and rows 214 to 313, so this is its
            // middle, while (20, 20) above is bare page.
            EXPECT_TRUE(hasColor(image.at(300, 264), rgbOf(ThemeColor::accent, Appearance::light)));
        }
        gtk_window_destroy(window);
    }
}

TEST(ScreenPage, GivesItsTextThePrimaryColour)
{
    setAppearance(Appearance::dark);
    // The label gets no colour of its own, so the primary colour found in the picture must come
    // from the page.
    GtkWidget* label = gtk_label_new("██████");
    GtkWidget* page = screenPage(label);
    GtkWindow* window = showInWindow(page, 400, 300);
    auto image = render(page, "page-text-dark");
    EXPECT_TRUE(hasColor(image.at(5, 5), rgbOf(ThemeColor::background, Appearance::dark)));
    EXPECT_GT(image.count(rgbOf(ThemeColor::textPrimary, Appearance::dark), 3), 30);
    gtk_window_destroy(window);
}

TEST(VantrelLogo, DrawsTheTileMarkAndDotAtAnySize)
{
    for (auto appearance : bothAppearances) {
        setAppearance(appearance);
        for (int size : { 26, 36, 96 }) {
            GtkWidget* logo = vantrelLogo(size);
            GtkWindow* window = showInWindow(framed(logo));
            SCOPED_TRACE(std::to_string(size) + " " + appearanceName(appearance));
            EXPECT_EQ(gtk_widget_get_width(logo), size);
            EXPECT_EQ(gtk_widget_get_height(logo), size);
            auto image = render(logo, "logo-" + std::to_string(size) + "-" + appearanceName(appearance));

            // The proportions come from a tile of 26 with a mark of 16 inside an inset of 5 on
            // each side, and the mark is laid out on a grid of 24 units. At size 96 a unit is
            // about 2.46 pixels and the inset about 18.46, so grid x 11.5 falls on column 46.
            double unit = size * 16.0 / 26.0 / 24.0;
            double inset = size * 5.0 / 26.0;
            auto mark = [&](double x, double y) { return image.at(int(inset + x * unit), int(inset + y * unit)); };
            auto accent = rgbOf(ThemeColor::accent, appearance);
            // Small sizes blend more of each edge into its pixels.
            int tolerance = size < 36 ? 40 : size < 64 ? 16 : 8;

            EXPECT_LT(image.at(0, 0).a, 80) << "the tile's corners are rounded";
            // A point on the tile above the mark: at size 96 this is row 7, while the mark's grid
            // starts near row 18.
            EXPECT_TRUE(hasColor(image.at(size / 2, size / 13), accent)) << describe(image.at(size / 2, size / 13));
            EXPECT_TRUE(hasColor(mark(11.5, 12), 0xFFFFFF, tolerance)) << "dot " << describe(mark(11.5, 12));
            EXPECT_TRUE(hasColor(mark(15.6, 12), accent, tolerance)) << "between dot and bow " << describe(mark(15.6, 12));
            // At size 26 a unit is about 0.62 pixels, too little to sample the thin strokes
            // dependably. From 36 up, the points on grid row 12 cross the mark from the stem at 7
            // to the outside at 21, and white and accent must alternate along the way.
            if (size >= 36) {
                EXPECT_TRUE(hasColor(mark(18.5, 12), 0xFFFFFF, tolerance)) << "bow " << describe(mark(18.5, 12));
                EXPECT_TRUE(hasColor(mark(7, 12), 0xFFFFFF, tolerance)) << "stem " << describe(mark(7, 12));
                EXPECT_TRUE(hasColor(mark(9.1, 12), accent, tolerance)) << "inside " << describe(mark(9.1, 12));
                EXPECT_TRUE(hasColor(mark(9, 5), 0xFFFFFF, tolerance)) << "top bar " << describe(mark(9, 5));
                EXPECT_TRUE(hasColor(mark(21, 12), accent, tolerance)) << "outside " << describe(mark(21, 12));
            }
            gtk_window_destroy(window);
        }
    }
}

TEST(VantrelLogo, RedrawsInPlaceWhenTheAppearanceChanges)
{
    setAppearance(Appearance::light);
    GtkWidget* logo = vantrelLogo(52);
    GtkWindow* window = showInWindow(framed(logo));
    auto light = render(logo, "logo-52-before-switch");
    // The same spot on the tile as in the test above: 52 / 2 = 26 and 52 / 13 = 4.
    EXPECT_TRUE(hasColor(light.at(26, 4), rgbOf(ThemeColor::accent, Appearance::light)));
    setAppearance(Appearance::dark);
    // Renders the same widget in the same window, with nothing rebuilt in between, so the logo has
    // to look its colour up again when it draws.
    auto dark = render(logo, "logo-52-after-switch");
    EXPECT_TRUE(hasColor(dark.at(26, 4), rgbOf(ThemeColor::accent, Appearance::dark))) << describe(dark.at(26, 4));
    gtk_window_destroy(window);
}

// Everything together on a page, for people to look at in both appearances.
TEST(Gallery, RendersEveryControlOnAPageInLightAndDark)
{
    // With the web app's fonts when a web build has them, as the app shows it.
    if (auto fonts = webFontFiles(); !fonts.empty()) {
        // The fonts are copied into an assets folder below a fresh directory, and that directory
        // is what gets registered. This happens once, before the first label is made, so both
        // appearances are drawn with the same fonts.
        auto root = makeTemporaryDirectory("web");
        std::filesystem::create_directories(root / "assets");
        for (auto const& font : fonts)
            std::filesystem::copy_file(font, root / "assets" / font.filename());
        registerBundledFonts(root);
    }
    for (auto appearance : bothAppearances) {
        setAppearance(appearance);
        GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
        gtk_box_append(GTK_BOX(header), vantrelLogo(26));
        GtkWidget* brand = gtk_label_new("Vantrel");
        useSansFont(brand, 15, FontWeight::semibold);
        gtk_box_append(GTK_BOX(header), brand);

        GtkWidget* title = gtk_label_new("Welcome to Vantrel Studio");
        useSansFont(title, 22, FontWeight::semibold, -0.4);
        gtk_label_set_xalign(GTK_LABEL(title), 0);
        GtkWidget* body = gtk_label_new("Choose where your workspace lives. You can switch later in the Mode menu or Settings.");
        useSansFont(body, 14, FontWeight::regular);
        Theme::useTextColor(body, ThemeColor::textSecondary);
        gtk_label_set_wrap(GTK_LABEL(body), TRUE);
        gtk_label_set_xalign(GTK_LABEL(body), 0);

        GtkWidget* address = styledTextField("https://cloud.vantrel.app", { .mono = true, .label = "Workspace address" });
        GtkWidget* token = styledTextField("Paste a token", { .secure = true, .mono = true, .label = "Access token" });
        // Filled in so that the picture shows a masked value; the other two fields stay empty and
        // show their placeholders.
        gtk_editable_set_text(GTK_EDITABLE(token), "secret-token");
        GtkWidget* name = styledTextField("Your name");

        GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_box_append(GTK_BOX(buttons), styledButton("Retry", { .kind = ButtonStyle::Kind::primary }));
        gtk_box_append(GTK_BOX(buttons), styledButton("Use Cloud", { .kind = ButtonStyle::Kind::secondary }));
        gtk_box_append(GTK_BOX(buttons), styledButton("Engine Settings…", { .kind = ButtonStyle::Kind::ghost }));
        GtkWidget* disabled = styledButton("Disabled", { .kind = ButtonStyle::Kind::secondary });
        gtk_widget_set_sensitive(disabled, FALSE);
        gtk_box_append(GTK_BOX(buttons), disabled);
        GtkWidget* main = styledButton("Start on this computer", { .kind = ButtonStyle::Kind::primary, .large = true });
        // A styled button normally keeps to the width of its label, as the size test checks; this
        // makes the main one span the card.
        gtk_widget_set_halign(main, GTK_ALIGN_FILL);

        GtkWidget* card = styledCard(460, { header, title, body, address, token, name, buttons, main });
        GtkWidget* page = screenPage(card);
        GtkWindow* window = showInWindow(page, 760, 720);
        // Puts a focus ring into the picture, next to the fields at rest.
        gtk_widget_grab_focus(name);
        settle();
        auto image = render(page, std::string("gallery-") + appearanceName(appearance));
        // The one automatic check: the page's background at a corner, away from the card. The rest
        // of the picture is left to the eye.
        EXPECT_TRUE(hasColor(image.at(5, 5), rgbOf(ThemeColor::background, appearance)));
        gtk_window_destroy(window);
    }
}
