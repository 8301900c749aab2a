/*
 * Keeps the latest text in memory and writes it through Preferences when a one-shot timer runs
 * out, on flush() or on destruction.
 */
#include "ui/settings/PreferenceDraft.h"

#include "core/platform/Preferences.h"

namespace vantrel {

namespace {

constexpr guint writeIntervalMilliseconds = 300;

} // namespace

PreferenceDraft::PreferenceDraft(std::string_view key)
    : m_key(key)
{
}

PreferenceDraft::~PreferenceDraft()
{
    // Removes the timer too, whose callback holds a bare pointer to this draft.
    flush();
}

std::string PreferenceDraft::stored() const
{
    return Preferences::shared().string(m_key).value_or("");
}

void PreferenceDraft::change(std::string value)
{
    m_pending = std::move(value);
    // A running timer is not restarted: changes at 0, 100 and 200 ms give one write at 300 ms, of
    // the last text.
    if (m_timer)
        return;
    m_timer = g_timeout_add(writeIntervalMilliseconds, +[](gpointer data) -> gboolean {
        auto* draft = static_cast<PreferenceDraft*>(data);
        // Cleared first, so that flush() does not remove the source that is running now.
        draft->m_timer = 0;
        draft->flush();
        return G_SOURCE_REMOVE;
    }, this);
}

void PreferenceDraft::flush()
{
    if (m_timer) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
    if (!m_pending)
        return;
    Preferences::shared().setString(m_key, *m_pending);
    m_pending.reset();
}

} // namespace vantrel
