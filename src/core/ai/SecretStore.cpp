#include "core/ai/SecretStore.h"

#include "core/runtime/Text.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <mutex>

namespace vantrel::SecretStore {

namespace {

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

// libsecret's blocking calls each run a private main context and share one service proxy per
// process; keeping them one at a time makes the calls from the engine environment's background
// thread and the settings on the main thread safe to mix.
std::mutex& keyringMutex()
{
    static std::mutex mutex;
    return mutex;
}

GHashTable* attributesOf(std::string const& account)
{
    return secret_attributes_build(&schema, "service", service.data(), "account", account.c_str(), nullptr);
}

// The one place where libsecret's errors become ours. D-Bus errors carry the remote error name in
// front of the service's own sentence; only the sentence is for people, and the name tells the
// common causes apart.
KeychainError keychainError(GError* error)
{
    using Cause = KeychainError::Cause;
    g_autofree gchar* remote = g_dbus_error_get_remote_error(error);
    std::string_view name = remote ? remote : "";
    Cause cause = Cause::other;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)
        || name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
        cause = Cause::noService;
    else if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) || name == "org.freedesktop.Secret.Error.IsLocked")
        cause = Cause::locked;
    g_dbus_error_strip_remote_error(error);
    return { error->code, error->message ? error->message : "", cause };
}

// The items of one account, in every collection, for a change. Locked ones are asked to be
// unlocked first, which raises the desktop's password prompt once; they come back locked when the
// person refuses it.
GList* itemsToChange(std::string const& account, GError** error)
{
    g_autoptr(GHashTable) attributes = attributesOf(account);
    return secret_service_search_sync(nullptr, &schema, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, error);
}

std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (unsigned char byte : text)
        count += (byte & 0xC0) != 0x80;
    return count;
}

} // namespace

std::optional<KeychainError> lengthRefusal(std::string_view secret, SecretItem const& item)
{
    auto characters = characterCount(secret);
    if (characters <= longestSecret)
        return std::nullopt;
    std::string noun = item.isCloudToken() ? "token" : "key";
    return KeychainError { 0,
        "This " + noun + " is too long to keep: it has " + std::to_string(characters) + " characters, and a " + noun
            + " can have at most " + std::to_string(longestSecret) + ".",
        KeychainError::Cause::tooLong };
}

std::string label(SecretItem const& item)
{
    return "Vantrel Studio (" + item.account() + ")";
}

bool exists(SecretItem const& item)
{
    std::lock_guard lock(keyringMutex());
    g_autoptr(GHashTable) attributes = attributesOf(item.account());
    g_autoptr(GError) error = nullptr;
    // Without the unlock flag the search still finds locked items (their attributes are not
    // secret) and never raises an unlock prompt.
    g_autolist(SecretItem) items = secret_service_search_sync(nullptr, &schema, attributes, SECRET_SEARCH_NONE, nullptr, &error);
    return !error && items;
}

std::optional<std::string> read(SecretItem const& item)
{
    std::lock_guard lock(keyringMutex());
    auto account = item.account();
    g_autoptr(GError) error = nullptr;
    // A locked keyring answers with no value and no error, like a missing item.
    g_autoptr(SecretValue) value = secret_password_lookup_binary_sync(&schema, nullptr, &error,
        "service", service.data(), "account", account.c_str(), nullptr);
    if (error || !value)
        return std::nullopt;
    gsize length = 0;
    gchar const* bytes = secret_value_get(value, &length);
    if (!bytes || length == 0)
        return std::nullopt;
    return decodeUTF8(std::string_view(bytes, length));
}

std::optional<KeychainError> save(std::string_view secret, SecretItem const& item)
{
    if (auto refusal = lengthRefusal(secret, item))
        return refusal;
    std::lock_guard lock(keyringMutex());
    auto account = item.account();
    g_autoptr(GError) error = nullptr;
    // libsecret's plain store replaces the label of an existing item too, so an existing item is
    // found first and only its secret is replaced. Unlocking here may ask the user for the keyring
    // password, as any app saving into a locked keyring does.
    g_autolist(SecretItem) items = itemsToChange(account, &error);
    if (error)
        return keychainError(error);

    g_autoptr(SecretValue) value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    if (!items) {
        // A new item: the plain store asks to unlock a locked collection by itself. Asking here as
        // well would show the person the same prompt twice in a row.
        auto itemLabel = label(item);
        if (!secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, itemLabel.c_str(), value, nullptr,
                &error, "service", service.data(), "account", account.c_str(), nullptr))
            return keychainError(error);
        return std::nullopt;
    }
    for (GList* entry = items; entry; entry = entry->next) {
        if (!secret_item_set_secret_sync(static_cast<::SecretItem*>(entry->data), value, nullptr, &error))
            return keychainError(error);
    }
    return std::nullopt;
}

std::optional<KeychainError> remove(SecretItem const& item)
{
    std::lock_guard lock(keyringMutex());
    g_autoptr(GError) error = nullptr;
    // libsecret's plain clear passes over locked items without a word, and the item stays; the
    // search asks to unlock them instead, once, as a save does.
    g_autolist(SecretItem) items = itemsToChange(item.account(), &error);
    if (error)
        return keychainError(error);
    for (GList* entry = items; entry; entry = entry->next) {
        auto* found = static_cast<::SecretItem*>(entry->data);
        if (secret_item_get_locked(found))
            return KeychainError { SECRET_ERROR_IS_LOCKED, "Cannot delete a locked item", KeychainError::Cause::locked };
        if (!secret_item_delete_sync(found, nullptr, &error))
            return keychainError(error);
    }
    return std::nullopt;
}

KeyringStatus keyringStatus()
{
    std::lock_guard lock(keyringMutex());
    KeyringStatus status;
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) secretService = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!secretService) {
        status.problem = keychainError(error).message;
        return status;
    }
    g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(secretService,
        SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) {
        status.problem = keychainError(error).message;
        return status;
    }
    status.serviceAnswers = true;
    if (collection)
        status.defaultCollectionUnlocked = !secret_collection_get_locked(collection);
    return status;
}

} // namespace vantrel::SecretStore
