#include "ui/settings/SettingsFixture.h"

#include "core/app/Updater.h"

namespace vantrel::testing {
namespace {

TEST_F(SettingsTest, AboutShowsTheVersionsAndKeepsUpdatesOffWithoutAFeed)
{
    GtkWidget* pane = showPane(SettingsPane::about);
    EXPECT_TRUE(showsText(pane, "Vantrel Studio"));
    EXPECT_TRUE(showsText(pane, "The chat-first data studio for Linux."));
    for (char const* label : { "App", "Engine", "Web app", "System" })
        EXPECT_TRUE(showsText(pane, label)) << label;
    auto version = BundleInfo::string("CFBundleShortVersionString").value_or("?");
    auto build = BundleInfo::string("CFBundleVersion").value_or("?");
    EXPECT_TRUE(showsText(pane, version + " (" + build + ")"));
    EXPECT_TRUE(showsText(pane, "bundled (not running)"));

    ASSERT_FALSE(Updater::shared().updatesConfigured());
    EXPECT_FALSE(gtk_widget_get_sensitive(findButton(pane, "Check for Updates…")));
    EXPECT_TRUE(showsText(pane, "Updates are off in this build (no update feed configured)."));

    // The engine row follows the last health answer.
    ASSERT_TRUE(startEngine());
    ASSERT_TRUE(waitFor([&] { return model->engine.lastHealth.get() && model->engine.lastHealth.get()->version; }));
    EXPECT_TRUE(showsText(pane, *model->engine.lastHealth.get()->version));

    std::filesystem::remove_all(engine::dataDirectory());
    model->engine.stopNow();
    click(findButton(pane, "Show Data Folder"));
    EXPECT_TRUE(std::filesystem::is_directory(engine::dataDirectory()));
}

} // namespace
} // namespace vantrel::testing
