#pragma once

#include <filesystem>

typedef struct _WebKitWebContext WebKitWebContext;

namespace vantrel {

// Answers the context's vantrel-app requests from the web app's folder, as a secure scheme whose
// fetches may use CORS. One handler, with its own root, for each context.
void registerAppScheme(WebKitWebContext* context, std::filesystem::path const& webRoot);

} // namespace vantrel
