#include "ui/ScreenFixture.h"

#include "support/ChildProcess.h"

#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel::testing {
namespace {

// What a screen reader finds on every screen, read over AT-SPI by a client of its own: the
// screens run in a child process whose session bus is a private one with an accessibility bus on
// it, and a Python AT-SPI client walks the child's tree while the child's main loop answers.

struct Node {
    int depth = 0;
    std::string role;
    std::string name;
    std::vector<std::string> states;
    std::vector<std::string> relations;

    bool has(std::string const& state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
};

std::ostream& operator<<(std::ostream& out, Node const& node)
{
    out << std::string(std::size_t(node.depth) * 2, ' ') << node.role << " \"" << node.name << "\"";
    for (auto const& state : node.states)
        out << " " << state;
    return out;
}

std::string describe(std::vector<Node> const& tree)
{
    std::ostringstream out;
    for (auto const& node : tree)
        out << node << "\n";
    return out.str();
}

class AccessibleTree : public ScreenTest {
protected:
    // The tree of this process as an AT-SPI client sees it now.
    std::vector<Node> readTree()
    {
        runMainLoopFor(std::chrono::milliseconds(300));
        ChildProcess walker({ "/usr/bin/python3", "",
            { std::string(VANTREL_SOURCE_DIR) + "/tests/ui/accessibility/atspi_tree.py", std::to_string(getpid()) },
            inheritedEnvironment() });
        std::optional<int> status;
        // The walker's questions are answered by this process's main loop, so it must keep turning.
        runMainLoopUntil([&] { return (status = walker.wait(std::chrono::milliseconds(0))).has_value(); },
            std::chrono::seconds(60));
        walker.waitForClose();
        EXPECT_EQ(status, 0) << walker.errors();
        std::vector<Node> tree;
        std::istringstream lines(walker.output());
        for (std::string line; std::getline(lines, line);) {
            auto json = nlohmann::json::parse(line, nullptr, false);
            if (json.is_discarded())
                continue;
            tree.push_back({ json["depth"], json["role"], json["name"], json["states"], json["relations"] });
        }
        return tree;
    }

    // The checks that hold on every screen: whatever takes the focus has a name, no decoration is
    // exposed, and nothing is known only by its toolkit class (except the parts of the scroll
    // bars, which the toolkit exposes by itself). The toolkit leaves hidden widgets out of the
    // tree, so what is in it is what is shown.
    static void expectNoUnnamedOrDecorativeObjects(std::vector<Node> const& tree)
    {
        std::optional<int> scrollBarDepth;
        for (auto const& node : tree) {
            if (scrollBarDepth && node.depth > *scrollBarDepth)
                continue;
            scrollBarDepth.reset();
            if (node.role == "scroll bar") {
                scrollBarDepth = node.depth;
                continue;
            }
            if (node.has("focusable")) {
                EXPECT_FALSE(node.name.empty()) << "unnamed focusable " << node << "\n" << describe(tree);
            }
            EXPECT_NE(node.role, "image") << node << "\n" << describe(tree);
            EXPECT_NE(node.role, "icon") << node << "\n" << describe(tree);
            EXPECT_FALSE(node.name.starts_with("Gtk")) << node << "\n" << describe(tree);
        }
    }

    static std::vector<Node> withRole(std::vector<Node> const& tree, std::string const& role)
    {
        std::vector<Node> found;
        for (auto const& node : tree) {
            if (node.role == role)
                found.push_back(node);
        }
        return found;
    }

    static Node const* named(std::vector<Node> const& tree, std::string const& role, std::string const& name)
    {
        for (auto const& node : tree) {
            if (node.role == role && node.name == name)
                return &node;
        }
        return nullptr;
    }
};

TEST_F(AccessibleTree, ChildEveryScreen)
{
    VANTREL_SKIP_UNLESS_CHILD_PROCESS();
    showRootView();
    // Named as the app names its main window.
    gtk_window_set_title(window(), "Vantrel Studio");

    {
        SCOPED_TRACE("onboarding");
        auto tree = readTree();
        ASSERT_FALSE(tree.empty());
        expectNoUnnamedOrDecorativeObjects(tree);
        EXPECT_TRUE(named(tree, "scroll pane", "Welcome to Vantrel Studio")) << describe(tree);
        auto radios = withRole(tree, "radio button");
        ASSERT_EQ(radios.size(), 2u) << describe(tree);
        EXPECT_EQ(radios[0].name, "Local");
        EXPECT_TRUE(radios[0].has("checked"));
        EXPECT_TRUE(radios[0].has("focused")) << "the focus starts on the chosen card";
        EXPECT_EQ(radios[1].name, "Cloud");
        EXPECT_FALSE(radios[1].has("checked"));
        EXPECT_TRUE(withRole(tree, "push button").size() == 1) << describe(tree);
        auto groups = withRole(tree, "grouping");
        ASSERT_EQ(groups.size(), 1u) << describe(tree);
        EXPECT_EQ(groups[0].name, "Choose where your workspace lives. You can switch later in the Mode menu or Settings.");
    }
    {
        SCOPED_TRACE("onboarding with an error");
        click(findButton(content(), "Cloud"));
        type(findField(content(), "Workspace address"), "http://team.example.com");
        type(findField(content(), "Access token"), "secret-token");
        click(findButton(content(), "Sign in"));
        ASSERT_TRUE(waitFor([&] { return showsText(content(), "Use an https:// address."); }));
        auto tree = readTree();
        expectNoUnnamedOrDecorativeObjects(tree);
        auto radios = withRole(tree, "radio button");
        ASSERT_EQ(radios.size(), 2u) << describe(tree);
        EXPECT_FALSE(radios[0].has("checked"));
        EXPECT_TRUE(radios[1].has("checked"));
        EXPECT_TRUE(named(tree, "notification", "Use an https:// address.")
            || named(tree, "alert", "Use an https:// address."))
            << describe(tree);
    }
    {
        SCOPED_TRACE("starting");
        onboard(AppMode::local);
        model->engine.state.set(EngineManager::Starting { "Looking for a running Vantrel engine…" });
        view().decideNow();
        auto tree = readTree();
        expectNoUnnamedOrDecorativeObjects(tree);
        EXPECT_TRUE(named(tree, "scroll pane", "Vantrel Studio")) << describe(tree);
        bool spinnerNamed = false;
        for (auto const& node : tree)
            spinnerNamed |= node.role != "label" && node.name == "Looking for a running Vantrel engine…";
        EXPECT_TRUE(spinnerNamed) << describe(tree);
        for (auto const& node : tree)
            EXPECT_FALSE(node.has("focused")) << "an empty pane has the focus: " << node;
    }
    {
        SCOPED_TRACE("problem");
        model->engine.state.set(EngineManager::Failed { "The local engine exited during start-up.",
            { "/usr/local/bin/vantrel-studio-api" }, "line one\nline two" });
        view().decideNow();
        click(findButton(content(), "Details"));
        runMainLoopFor(std::chrono::milliseconds(300));
        auto tree = readTree();
        expectNoUnnamedOrDecorativeObjects(tree);
        EXPECT_TRUE(named(tree, "scroll pane", "The local engine isn't available")) << describe(tree);
        auto log = named(tree, "scroll pane", "Engine log");
        ASSERT_TRUE(log) << describe(tree);
        EXPECT_TRUE(log->has("focusable"));
    }
    {
        SCOPED_TRACE("missing web app");
        removeWebApp();
        view().decideNow();
        auto tree = readTree();
        expectNoUnnamedOrDecorativeObjects(tree);
        EXPECT_TRUE(named(tree, "scroll pane", "The web app isn't bundled")) << describe(tree);
    }
}

// The accessibility bus as the desktop starts it, registered on a private session bus. It gets no
// display, so it leaves no address on any X server for other programs to find. Its own bus daemon
// keeps the launcher's output streams, so they go nowhere rather than to pipes read until they close.
class AccessibilityBus {
public:
    explicit AccessibilityBus(KeyringBus const& bus)
    {
        std::vector<std::string> environment;
        for (auto const& [name, value] : inheritedEnvironment()) {
            if (name != "DISPLAY" && name != "DBUS_SESSION_BUS_ADDRESS")
                environment.push_back(name + "=" + value);
        }
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
        std::vector<char*> envp;
        for (auto& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        char const* argv[] = { "/usr/libexec/at-spi-bus-launcher", "--launch-immediately", nullptr };
        g_autoptr(GError) error = nullptr;
        g_spawn_async(nullptr, const_cast<char**>(argv), envp.data(),
            GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
            nullptr, &m_pid, &error);
        EXPECT_EQ(error, nullptr) << error->message;
    }

    ~AccessibilityBus()
    {
        // The launcher ends its bus daemon as it goes.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    GPid m_pid = 0;
};

TEST(AccessibleTreeOverAtSpi, EveryScreenNamesItsControlsHidesDecorationAndAnnouncesErrors)
{
    KeyringBus bus;
    AccessibilityBus accessibility(bus);
    ASSERT_TRUE(bus.waitForName("org.a11y.Bus", std::chrono::seconds(20)));
    GVariant* reply = bus.call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr);
    ASSERT_TRUE(reply);
    char const* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    std::string a11yAddress = address;
    g_variant_unref(reply);

    auto outcome = runInChildProcess("AccessibleTree.ChildEveryScreen", {
        { "DBUS_SESSION_BUS_ADDRESS", bus.address() },
        { "AT_SPI_BUS_ADDRESS", a11yAddress },
        { "GTK_A11Y", "atspi" },
    });
    EXPECT_TRUE(outcome.passed) << outcome.output;
}

} // namespace
} // namespace vantrel::testing
