#include "core/web/BridgeScripts.h"

#include "core/web/PostedText.h"

#include <nlohmann/json.hpp>

namespace vantrel {

namespace {

// The posting function goes through the handler's own postMessage, which the first statements
// wrap, so the app's direct posts and the bridge's own carry the mark alike. The mark lives in
// this closure only: printing the wrapper shows its code, not the mark. What reaches the shell is
// one string, the mark followed by the message's JSON text, written here by the page's own fast
// JSON.stringify (taken before any page script runs), so the shell reads the mark off the front
// and parses the message once.
constexpr char bridgeTemplate[] = R"JS((function () {
  if (window.__VANTREL_NATIVE__) return;
  var mark = "@MARK@";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vantrel;
  var stringify = JSON.stringify;
  if (channel) {
    var deliver = channel.postMessage;
    try {
      Object.defineProperty(channel, 'postMessage', {
        value: function (message) { return deliver.call(channel, mark + stringify(message)); },
        writable: false, configurable: false, enumerable: false
      });
    } catch (e) {}
  }
  function post(message) {
    try { window.webkit.messageHandlers.vantrel.postMessage(message); } catch (e) {}
  }
  window.__VANTREL_NATIVE__ = {
    shell: 'mac',
    openSettings: function () { post({ type: 'openSettings' }); },
    setMode: function (mode) { post({ type: 'setMode', mode: String(mode) }); }
  };

  function postRoute() { post({ type: 'route', path: location.pathname + location.search }); }
  ['pushState', 'replaceState'].forEach(function (name) {
    var replaced = history[name];
    history[name] = function () {
      var result = replaced.apply(this, arguments);
      postRoute();
      return result;
    };
  });
  window.addEventListener('popstate', postRoute);

  window.addEventListener('keydown', function (event) {
    if (event.ctrlKey && !event.shiftKey && !event.altKey && event.key === ',') event.stopImmediatePropagation();
  }, true);

  var lastTheme = null;
  function reportTheme() {
    var value = document.documentElement.getAttribute('data-theme');
    var theme = value ? value : 'system';
    if (theme === lastTheme) return;
    lastTheme = theme;
    post({ type: 'theme', theme: theme });
  }
  new MutationObserver(reportTheme).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  document.addEventListener('DOMContentLoaded', reportTheme);

  var config = window.__VANTREL__;
  var inset = (config && config.titlebarInset) || 28;
  var interactive = 'a,button,input,select,textarea,label,[role=button],[role=menuitem],[contenteditable=""],[contenteditable=true],.btn,.kbd,summary';
  window.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || event.defaultPrevented) return;
    var target = event.target;
    if (!(target instanceof Element) || target.closest(interactive)) return;
    var inStrip = event.clientY <= inset;
    var onBar = !!target.closest('.topbar, .sb-brand, .conn-page');
    if (!inStrip && !onBar) return;
    post(event.detail === 2 ? { type: 'titlebarDoubleClick' } : { type: 'drag' });
  }, true);
})();
)JS";

constexpr char chromeText[] = R"JS((function () {
  var config = window.__VANTREL__;
  var inset = (config && config.titlebarInset) || 28;
  var root = document.documentElement;
  root.classList.add('shell-mac');
  root.style.setProperty('--titlebar-inset', inset + 'px');
  var css = 'html.shell-mac .sidebar{padding-top:calc(10px + var(--titlebar-inset))}'
    + 'html.shell-mac .panel{padding-top:0}'
    + 'html.shell-mac .conn-page{padding-top:calc(24px + var(--titlebar-inset))}'
    + '@media (max-width:860px){html.shell-mac .sidebar{padding-top:calc(10px + var(--titlebar-inset))}}';
  function addStyle() {
    if (document.getElementById('vantrel-shell-mac')) return;
    var style = document.createElement('style');
    style.id = 'vantrel-shell-mac';
    style.textContent = css;
    (document.head || document.documentElement).appendChild(style);
  }
  if (document.head) addStyle();
  else document.addEventListener('DOMContentLoaded', addStyle);
})();
)JS";

} // namespace

std::string BridgeScripts::bridge(std::string const& mark)
{
    std::string text = bridgeTemplate;
    text.replace(text.find("@MARK@"), 6, mark);
    return text;
}

std::string BridgeScripts::forAppDocuments(std::string const& script)
{
    // At document start no page script has run yet, and `location` cannot be redefined, so a
    // top frame that shows a data: or about: page gets neither the token nor the sender mark.
    return "if (location.protocol === 'vantrel-app:') {\n" + script + "\n}\n";
}

std::string BridgeScripts::chrome()
{
    return chromeText;
}

std::optional<std::string> BridgeScripts::reply(std::string const& id, nlohmann::json const& payload,
    std::optional<std::string> const& error)
{
    // The id goes back as the very code units the page sent, lone surrogates included, since the
    // page matches replies by exact id. A payload that is no valid JSON text (a file name that is
    // not UTF-8, say) becomes an error, so the page still hears once of its request instead of
    // waiting for ever.
    using Json = nlohmann::json;
    std::string payloadText;
    std::string errorText;
    try {
        payloadText = payload.dump();
        errorText = error ? Json(*error).dump(-1, ' ', false, Json::error_handler_t::replace) : "null";
    } catch (Json::exception const&) {
        payloadText = "null";
        errorText = Json("The answer could not be passed to the page.").dump();
    }
    // The triple goes to the page as JSON text for JSON.parse, which reads a large payload about
    // twice as fast as the script parser reads the same value written as a literal. The id's
    // escapes of lone surrogates are JSON too and come back the same.
    std::string const triple = "[" + PostedText::exactLiteral(id) + "," + payloadText + "," + errorText + "]";
    return std::string(replyStart) + Json(triple).dump(-1, ' ', false, Json::error_handler_t::replace) + replyEnd;
}

std::optional<std::string> BridgeScripts::filesDropped(std::vector<std::string> const& paths)
{
    if (paths.empty())
        return std::nullopt;
    try {
        return "window.dispatchEvent(new CustomEvent('vantrel:files-dropped',{detail:"
            + nlohmann::json { { "paths", paths } }.dump() + "}));";
    } catch (nlohmann::json::exception const&) {
        return std::nullopt;
    }
}

} // namespace vantrel
