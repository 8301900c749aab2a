#include "core/web/NavigationPolicy.h"

#include <glib.h>

namespace vantrel {

namespace NavigationPolicy {

bool fromEmbeddedPage(std::optional<std::string> const& referrer)
{
    return referrer && !referrer->empty() && schemeOf(*referrer) != "vantrel-app";
}

Verdict navigationDecision(Navigation const& navigation)
{
    if (navigation.uri.empty())
        return Verdict::allow;
    std::string const scheme = schemeOf(navigation.uri);
    if (isAppScheme(scheme))
        return Verdict::allow;

    bool const embedded = fromEmbeddedPage(navigation.referrer);

    if (scheme == "mailto")
        return embedded ? Verdict::cancel : Verdict::openExternally;
    if (scheme != "http" && scheme != "https")
        return Verdict::cancel;

    // An embedded page moves itself (or its own frames); a link of its that aims at the top
    // frame is caught when its response comes.
    if (embedded)
        return Verdict::allow;
    // With the web process's own check in place, which stops the top frame's document requests
    // before they go out, a link may load here: it can only be aimed at one of the app's frames.
    if (navigation.topFrameRequestsChecked)
        return Verdict::allow;
    // Otherwise a link or form in the app's own document leaves the app: that is the browser's work.
    if (navigation.kind == Kind::linkClicked || navigation.kind == Kind::formSubmitted
        || navigation.kind == Kind::formResubmitted)
        return Verdict::openExternally;
    // A frame the app embeds loads; a script that moves the top frame is caught at its response
    // (or at its failure, when no response comes).
    return Verdict::allow;
}

Verdict newWindowDecision(std::string_view uri)
{
    return isOutsideScheme(schemeOf(uri)) ? Verdict::openExternally : Verdict::cancel;
}

Verdict responseDecision(Response const& response)
{
    if (response.mainFrame && !isAppScheme(schemeOf(response.uri))) {
        // Saving a file keeps the app where it is; showing the document would replace it.
        if (response.attachment || !response.showable)
            return Verdict::download;
        return isOutsideScheme(schemeOf(response.uri)) ? Verdict::openExternally : Verdict::cancel;
    }
    if (response.showable)
        return Verdict::allow;
    return fromEmbeddedPage(response.referrer) && !response.userActivated ? Verdict::refuseDownload : Verdict::download;
}

} // namespace NavigationPolicy

std::filesystem::path downloadsFolder()
{
    if (char const* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); folder && *folder)
        return folder;
    return g_get_tmp_dir();
}

std::filesystem::path downloadDestination(std::filesystem::path const& folder, std::string const& suggested,
    std::function<bool(std::filesystem::path const&)> const& taken)
{
    // Only the last component counts: a suggested name never picks another folder.
    std::string name = std::filesystem::path(suggested).filename().string();
    if (name.empty() || name == "." || name == "..")
        name = "download";
    std::string base = name;
    std::string extension;
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
        base = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
    auto candidate = folder / name;
    for (int number = 2; taken(candidate); ++number)
        candidate = folder / (base + " " + std::to_string(number) + (extension.empty() ? "" : "." + extension));
    return candidate;
}

} // namespace vantrel
