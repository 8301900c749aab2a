#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// A string preference that a field stores as it is typed: the latest text is written at most
// every 300 milliseconds while typing goes on, and at once on flush(), so that typing stays
// smooth and nothing typed is lost. It flushes when it goes away.
class PreferenceDraft {
public:
    explicit PreferenceDraft(std::string_view key);
    ~PreferenceDraft();
    PreferenceDraft(PreferenceDraft const&) = delete;
    PreferenceDraft& operator=(PreferenceDraft const&) = delete;

    // The stored value, or "" when there is none.
    std::string stored() const;
    void change(std::string value);
    void flush();
    bool pending() const { return m_pending.has_value(); }

private:
    std::string m_key;
    std::optional<std::string> m_pending;
    guint m_timer = 0;
};

} // namespace vantrel
