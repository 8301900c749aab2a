#include "core/app/AppModel.h"

#include "core/ai/SecretStore.h"
#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/runtime/Async.h"
#include "core/runtime/Files.h"
#include "core/settings/CloudAddress.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vantrel {

namespace {

AppHost* s_host = nullptr;

// A stored address wins over the bundle's, even when it is empty; the built-in one applies when
// the bundle's entry is missing or empty.
std::string initialCloudBase()
{
    std::string bundled = BundleInfo::string("VantrelCloudBase").value_or("");
    if (auto stored = Preferences::shared().string(PreferenceKey::cloudBase))
        return *stored;
    return bundled.empty() ? builtInCloudBase : bundled;
}

} // namespace

AppModel& AppModel::shared()
{
    static AppModel* model = new AppModel();
    return *model;
}

void AppModel::setHost(AppHost* host)
{
    s_host = host;
}

AppHost* AppModel::host()
{
    return s_host;
}

namespace {

class ModelWebHost final : public WebHost {
public:
    explicit ModelWebHost(AppModel& model)
        : m_model(model)
    {
    }

    std::string configurationScript() const override { return m_model.configurationScript(); }
    std::optional<std::string> apiBase() const override { return m_model.apiBase(); }
    double zoom() const override { return m_model.zoom.get(); }
    std::string lastPath() const override { return m_model.lastPath; }
    void pageRouted(std::string path) override { m_model.lastPath = std::move(path); }
    void pageShown(std::weak_ptr<Page> page) override { m_model.webView = std::move(page); }
    void pageGone(Page const* page) override
    {
        if (m_model.webView.lock().get() == page)
            m_model.webView.reset();
    }
    void openSettings() override { m_model.openSettings(); }
    // The page asks for the local engine it works with; a cloud page has none.
    void restartEngine() override
    {
        if (m_model.mode.get() == AppMode::local)
            m_tasks.spawn(m_model.restartEngine());
    }
    void setMode(AppMode mode) override { m_model.setMode(mode); }
    void applyTheme(std::string const& theme) override { m_model.applyTheme(theme); }

private:
    AppModel& m_model;
    TaskScope m_tasks;
};

} // namespace

AppModel::AppModel()
    : m_webHost(std::make_unique<ModelWebHost>(*this))
{
    auto& preferences = Preferences::shared();
    std::optional<AppMode> forced;
    if (auto variable = environmentVariable("VANTREL_MODE"))
        forced = appModeFromRawValue(*variable);
    std::optional<AppMode> stored;
    if (auto value = preferences.string(PreferenceKey::mode))
        stored = appModeFromRawValue(*value);

    // The environment wins for this run and is not saved here: with VANTREL_MODE=cloud and "local"
    // stored, the mode is cloud. An unknown value in either place counts as absent, and with
    // neither the mode is local but not onboarded.
    mode.set(forced ? *forced : (stored == AppMode::cloud ? AppMode::cloud : AppMode::local));
    onboarded.set(forced.has_value() || stored.has_value());
    cloudBase.set(initialCloudBase());
    zoom.set(preferences.number(PreferenceKey::webZoom).value_or(1.0));
    applyTheme(preferences.string(PreferenceKey::webTheme).value_or("system"));

    if (onboarded.get() && mode.get() == AppMode::local)
        startEngine();
}

void AppModel::startEngine()
{
    m_tasks.spawn(engine.start());
}

Task<> AppModel::restartEngine()
{
    m_restart.cancel();
    co_await runIn(m_restart, [this] { return stopAndStartEngine(); });
}

// The web view is rebuilt for the restarted engine only when this restart's start is the one that
// ended ready: not after a failed start, nor after one that a stop or a newer start superseded.
Task<> AppModel::stopAndStartEngine()
{
    co_await engine.stop();
    auto starting = engine.start();
    auto const generation = engine.generation();
    co_await std::move(starting);
    if (engine.readyInfo() && engine.generation() == generation && mode.get() == AppMode::local)
        incrementWebGeneration();
}

void AppModel::setCloudBase(std::string value)
{
    Preferences::shared().setString(PreferenceKey::cloudBase, value);
    cloudBase.set(std::move(value));
}

void AppModel::setZoom(double value)
{
    Preferences::shared().setNumber(PreferenceKey::webZoom, value);
    if (auto page = webView.lock())
        page->setZoom(value);
    zoom.set(value);
}

void AppModel::incrementWebGeneration()
{
    webGeneration.set(webGeneration.get() + 1);
}

void AppModel::finishOnboarding(AppMode newMode)
{
    Preferences::shared().setString(PreferenceKey::mode, std::string(rawValue(newMode)));
    mode.set(newMode);
    onboarded.set(true);
    if (newMode == AppMode::local)
        startEngine();
    incrementWebGeneration();
}

void AppModel::setMode(AppMode newMode)
{
    // Until the first choice the mode already reads local by default, so the equality test below
    // would swallow a choice of local.
    if (!onboarded.get()) {
        finishOnboarding(newMode);
        return;
    }
    if (newMode == mode.get())
        return;
    AppMode previous = mode.get();
    // A restart under way was for the mode that is being left.
    m_restart.cancel();
    Preferences::shared().setString(PreferenceKey::mode, std::string(rawValue(newMode)));
    mode.set(newMode);
    // The local engine stops as soon as the user leaves local mode, before the web view is rebuilt;
    // a start waits for a stop still under way.
    if (previous == AppMode::local)
        m_tasks.spawn(engine.stop());
    if (newMode == AppMode::local)
        startEngine();
    incrementWebGeneration();
}

// Joins the mode, the generation and the ready engine into one text to compare: local mode,
// generation 3, port 4100 and token "abcdef99" give "local|3|4100-abcdef". Without a ready engine
// the last part is "-".
std::string AppModel::webIdentity() const
{
    std::string enginePart = "-";
    if (auto const* info = engine.readyInfo())
        enginePart = std::to_string(info->port) + "-" + info->token.substr(0, 6);
    return std::string(rawValue(mode.get())) + "|" + std::to_string(webGeneration.get()) + "|" + enginePart;
}

Task<> AppModel::loadCloudToken()
{
    co_await runIn(m_tasks, [this] { return readCloudToken(); });
}

Task<> AppModel::readCloudToken()
{
    auto reader = cloudTokenReader;
    if (!reader) {
        cloudTokenKnown = true;
        co_return;
    }
    // The reader is copied into the work, which may outlive this model's wait.
    auto work = [reader = std::move(reader)] { return reader(); };
    auto token = co_await onBackground(std::move(work));
    cloudToken = std::move(token);
    cloudTokenKnown = true;
}

Task<std::optional<std::string>> AppModel::saveCloudToken(std::string typed)
{
    co_return co_await changeCloudToken(trimmedSecret(typed));
}

Task<std::optional<std::string>> AppModel::removeCloudToken()
{
    co_return co_await changeCloudToken(std::nullopt);
}

// The keyring's answer is handled in the model's own scope, so that a screen that goes away while
// the keyring works (a closed settings window) cannot leave the model and the keyring apart.
Task<std::optional<std::string>> AppModel::changeCloudToken(std::optional<std::string> token)
{
    auto outcome = std::make_shared<std::optional<std::string>>("The keyring did not answer.");
    auto store = [this, token = std::move(token), outcome] { return storeCloudToken(token, outcome); };
    co_await runIn(m_tasks, std::move(store));
    co_return *outcome;
}

// `token` is the token to save, or nothing to remove it.
Task<> AppModel::storeCloudToken(std::optional<std::string> token, std::shared_ptr<std::optional<std::string>> outcome)
{
    auto change = [token] {
        auto item = SecretItem::cloudToken();
        return token ? SecretStore::save(*token, item) : SecretStore::remove(item);
    };
    auto failure = co_await onBackground(std::move(change));
    if (failure) {
        *outcome = failure->description();
        co_return;
    }
    *outcome = std::nullopt;
    cloudToken = token && !token->empty() ? token : std::nullopt;
    cloudTokenKnown = true;
    if (onboarded.get() && mode.get() == AppMode::cloud)
        incrementWebGeneration();
}

std::optional<std::string> AppModel::apiBase() const
{
    if (mode.get() == AppMode::cloud)
        return cloudBase.get();
    if (auto const* info = engine.readyInfo())
        return "http://127.0.0.1:" + std::to_string(info->port);
    return std::nullopt;
}

std::string AppModel::configurationScript() const
{
    // The library makes an object of the outer list because its entries are pairs that start with
    // a string; the two capabilities are plain strings, so they become an array.
    nlohmann::json configuration = {
        { "shell", "mac" },
        { "platform", "linux" },
        { "mode", rawValue(mode.get()) },
        { "titlebarInset", 28 },
        { "capabilities", { "files", "agents" } },
    };
    if (auto base = apiBase())
        configuration["base"] = *base;
    if (mode.get() == AppMode::cloud) {
        if (cloudToken)
            configuration["token"] = *cloudToken;
    } else if (auto const* info = engine.readyInfo()) {
        configuration["token"] = info->token;
    }
    std::string encoded;
    try {
        // Object keys come out sorted; text that is not UTF-8 cannot be encoded.
        encoded = configuration.dump();
    } catch (nlohmann::json::exception const&) {
        encoded = "{}";
    }
    return "window.__VANTREL__ = " + encoded + ";";
}

void AppModel::dispatchShortcut(std::string const& key)
{
    auto page = webView.lock();
    if (!page)
        return;
    std::string code = key;
    // The parameter is unsigned because toupper is undefined for negative char values. The key "k"
    // gives the code 'KeyK'.
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::toupper(c); });
    // Control is the primary modifier here, so the page sees Control and the key.
    page->evaluate("document.dispatchEvent(new KeyboardEvent('keydown', { key: '" + key + "', code: 'Key" + code
        + "', ctrlKey: true, bubbles: true, cancelable: true }));");
}

void AppModel::openSettings()
{
    if (openSettingsAction)
        openSettingsAction();
    if (s_host)
        s_host->present();
}

void AppModel::zoomIn()
{
    // Stepping in whole tenths keeps rounding errors from adding up: 1.1 becomes round(12) / 10 =
    // 1.2, while 3.0 would become 3.1 and is held at 3.0.
    setZoom(std::min(std::round(zoom.get() * 10 + 1) / 10, 3.0));
}

void AppModel::zoomOut()
{
    setZoom(std::max(std::round(zoom.get() * 10 - 1) / 10, 0.5));
}

void AppModel::applyTheme(std::string const& theme)
{
    std::optional<Appearance> selected;
    if (theme == "dark")
        selected = Appearance::dark;
    else if (theme == "light")
        selected = Appearance::light;
    // Following the system is what an absent choice means already; storing it then would be a
    // write nobody asked for, made at every launch (also over a file that could not be read).
    auto& preferences = Preferences::shared();
    if (theme != "system" || preferences.string(PreferenceKey::webTheme))
        preferences.setString(PreferenceKey::webTheme, theme);
    if (s_host && s_host->appearance() != selected)
        s_host->setAppearance(selected);
}

} // namespace vantrel
