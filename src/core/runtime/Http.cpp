#include "core/runtime/Http.h"

#include <curl/curl.h>

namespace vantrel {

void initialiseHttp()
{
    static bool const initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
}

} // namespace vantrel
