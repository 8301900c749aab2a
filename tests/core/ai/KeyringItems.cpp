/*
 * Reads and changes keyring items through libsecret itself, so that tests can compare the store's
 * work with what the keyring really holds. Reading and relabelling share one search by service and
 * account, while raw storing writes under the same two attributes. Failed searches, relabels and
 * stores throw, but a missing default collection is reported as an empty path.
 */
#include "KeyringItems.h"

#include <libsecret/secret.h>

#include <stdexcept>

namespace vantrel::testing {

namespace {

// Written out again rather than taken from the store, so that a store that names its schema or
// attributes differently fails these tests instead of agreeing with itself.
SecretSchema const schema = {
    "app.vantrel.Studio.Secret",
    SECRET_SCHEMA_NONE,
    {
        { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The caller owns the list and the references in it, and both callers hold it in a g_autolist.
GList* search(std::string const& account)
{
    g_autoptr(GHashTable) attributes = secret_attributes_build(&schema, "service", "vantrel.keys", "account", account.c_str(), nullptr);
    g_autoptr(GError) error = nullptr;
    // Without SECRET_SEARCH_ALL at most one match would come back and duplicates would go
    // unnoticed. No unlock flag is given, so searching doesn't prompt or change a locked item.
    GList* items = secret_service_search_sync(nullptr, &schema, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr, &error);
    // The error has to be checked, because an empty result is a null list as well.
    if (error)
        throw std::runtime_error(std::string("keyring search failed: ") + error->message);
    return items;
}

} // namespace

std::vector<KeyringItem> keyringItems(std::string const& account)
{
    // SecretItem is libsecret's object here, not the class of that name in vantrel. The list is
    // released even if an exception leaves the loop.
    g_autolist(SecretItem) items = search(account);
    std::vector<KeyringItem> found;
    for (GList* entry = items; entry; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        KeyringItem described;
        g_autofree gchar* label = secret_item_get_label(item);
        described.label = label ? label : "";
        g_autoptr(GHashTable) attributes = secret_item_get_attributes(item);
        GHashTableIter iterator;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iterator, attributes);
        while (g_hash_table_iter_next(&iterator, &key, &value))
            described.attributes[static_cast<char const*>(key)] = static_cast<char const*>(value);
        described.collection = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
        // An item's path is its collection's path plus one part, so cutting at the last slash
        // turns ".../collection/login/3" into ".../collection/login".
        described.collection = described.collection.substr(0, described.collection.rfind('/'));
        found.push_back(std::move(described));
    }
    return found;
}

// Gives the same empty result when no service answers and when the default alias points to
// nothing.
std::string defaultCollectionPath()
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service)
        return "";
    g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
        SECRET_COLLECTION_NONE, nullptr, &error);
    if (!collection)
        return "";
    return g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
}

void relabelKeyringItems(std::string const& account, std::string const& label)
{
    g_autolist(SecretItem) items = search(account);
    for (GList* entry = items; entry; entry = entry->next) {
        g_autoptr(GError) error = nullptr;
        if (!secret_item_set_label_sync(static_cast<SecretItem*>(entry->data), label.c_str(), nullptr, &error))
            throw std::runtime_error(std::string("relabel failed: ") + error->message);
    }
}

void storeRawSecret(std::string const& account, std::string const& bytes)
{
    // The length is passed along, so bytes that aren't valid text are stored as they are.
    g_autoptr(SecretValue) value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    g_autoptr(GError) error = nullptr;
    if (!secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, &error,
            "service", "vantrel.keys", "account", account.c_str(), nullptr))
        throw std::runtime_error(std::string("raw store failed: ") + error->message);
}

} // namespace vantrel::testing
