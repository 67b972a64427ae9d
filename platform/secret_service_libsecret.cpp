/*
 * Reads and writes one keyring item through libsecret and turns the service's replies into a
 * SecretAnswer. Both operations first get the service from connect(), then run blocking libsecret
 * calls and use serviceMissing() to tell Absent from Failed. What libsecret hands back goes into
 * unique_ptrs with GLib deleters, so early returns release it. A lookup answers None only after
 * the default keyring proves not to be locked, and a store checks the same lock before writing.
 * After construction the fields are only read, which lets calls overlap.
 */
#include "platform/secret_service.h"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

namespace orv::platform {

namespace {

// unique_ptr skips its deleter for a null pointer, so none of the release functions in these
// deleters is handed null.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ServicePtr = std::unique_ptr<::SecretService, ObjectUnref>; // libsecret's type, not ours
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, ObjectUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

// A null error is allowed and leaves just `what`. With a GError whose message is "timeout",
// "Secret Service search failed" becomes "Secret Service search failed: timeout".
SecretAnswer failed(const char* what, const GError* error)
{
    SecretAnswer answer;
    answer.state = SecretState::Failed;
    answer.error = what;
    if (error != nullptr && error->message != nullptr) {
        answer.error += ": ";
        answer.error += error->message;
    }
    return answer;
}

SecretAnswer withState(SecretState state)
{
    SecretAnswer answer;
    answer.state = state;
    return answer;
}

// The bus or the service is not there at all, as opposed to a service that runs
// and failed to answer. While connecting, any failure outside the bus's own
// errors means there is no session bus to reach (no address, autolaunch refused).
bool serviceMissing(const GError* error, bool connecting = false)
{
    // The codes below have meaning only within the bus's own domain, so the domain is checked
    // first. A GIO I/O error thus counts as missing during connect() but as a failure during a
    // search.
    if (error->domain != G_DBUS_ERROR) {
        return connecting;
    }
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
    default:
        return false;
    }
}

// Holds the schema and label for both operations. schema_.name points into schemaName_, so that
// string must not change and the object must not be copied or moved: a copy would point into the
// source's buffer. sessionSecretService() builds it in place and shares it by pointer.
class LibsecretService final : public SecretService {
public:
    LibsecretService(std::string schema, std::string label) : schemaName_(std::move(schema)), label_(std::move(label))
    {
        schema_.name = schemaName_.c_str();
        schema_.flags = SECRET_SCHEMA_NONE; // items match by the schema's name
    }

    SecretAnswer lookup() override
    {
        SecretAnswer connection;
        ServicePtr service = connect(connection);
        if (!service) {
            return connection;
        }
        // The table stays empty, so the schema's name alone selects the item; the label plays no
        // part in the search.
        TablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
        GError* raw = nullptr;
        // Without SECRET_SEARCH_UNLOCK a locked item comes back locked instead of
        // raising an unlock prompt.
        ItemList items(secret_service_search_sync(
            service.get(), &schema_, attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw));
        // Owned at once, so each return frees it. Without an error raw is still null, as GLib
        // requires of an error slot, and the keyring call below can reuse it.
        ErrorPtr error(raw);
        if (error) {
            return serviceMissing(error.get()) ? withState(SecretState::Absent)
                                               : failed("Secret Service search failed", error.get());
        }
        bool sawLocked = false;
        // The first unlocked item with a secret wins, wherever it stands: a locked item followed
        // by a readable one gives Found, a locked item alone gives Locked.
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (secret_item_get_locked(item)) {
                sawLocked = true;
                continue;
            }
            ValuePtr value(secret_item_get_secret(item));
            if (!value) {
                continue;
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            SecretAnswer answer;
            answer.state = SecretState::Found;
            // The bytes belong to value, so they are copied out before it is released; the
            // explicit length keeps zero bytes inside the secret.
            answer.secret.assign(bytes, length);
            return answer;
        }
        if (sawLocked) {
            return withState(SecretState::Locked);
        }
        // A locked keyring may keep its items out of a search altogether; "none"
        // is only an answer when the keyring the item would live in is open.
        CollectionPtr collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &raw));
        error.reset(raw);
        if (error) {
            return serviceMissing(error.get()) ? withState(SecretState::Absent)
                                               : failed("Secret Service keyring lookup failed", error.get());
        }
        // With no default keyring at all the answer is None, while store() reports the same
        // situation as Failed.
        if (collection && secret_collection_get_locked(collection.get())) {
            return withState(SecretState::Locked);
        }
        return withState(SecretState::None);
    }

    SecretAnswer store(std::string_view secret) override
    {
        SecretAnswer connection;
        ServicePtr service = connect(connection);
        if (!service) {
            return connection;
        }
        GError* raw = nullptr;
        CollectionPtr collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &raw));
        ErrorPtr error(raw);
        if (error) {
            return serviceMissing(error.get()) ? withState(SecretState::Absent)
                                               : failed("Secret Service keyring lookup failed", error.get());
        }
        if (!collection) {
            // Making a keyring asks the user for its password: a prompt.
            return failed("Secret Service has no default keyring", nullptr);
        }
        if (secret_collection_get_locked(collection.get())) {
            return withState(SecretState::Locked);
        }
        TablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
        // The length is passed because a string_view need not end in a zero byte; libsecret makes
        // its own copy.
        ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        ItemPtr item(secret_item_create_sync(collection.get(), &schema_, attributes.get(), label_.c_str(), value.get(),
                                             SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
        error.reset(raw);
        if (error || !item) {
            return failed("Secret Service could not store the item", error.get());
        }
        return withState(SecretState::Found);
    }

private:
    // Returns the service with a session open for passing secrets, or null with the reason in
    // `failure`, which is otherwise left untouched.
    ServicePtr connect(SecretAnswer& failure) const
    {
        GError* raw = nullptr;
        ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        ErrorPtr error(raw);
        if (error || !service) {
            // The null test comes first because serviceMissing() dereferences its argument; no
            // service and no error counts as absent.
            failure = (!error || serviceMissing(error.get(), true)) ? withState(SecretState::Absent)
                                                                    : failed("Secret Service unavailable", error.get());
            return nullptr;
        }
        return service;
    }

    std::string schemaName_;
    std::string label_;
    SecretSchema schema_{};
};

} // namespace

std::shared_ptr<SecretService> sessionSecretService(std::string schema, std::string label)
{
    return std::make_shared<LibsecretService>(std::move(schema), std::move(label));
}

} // namespace orv::platform
