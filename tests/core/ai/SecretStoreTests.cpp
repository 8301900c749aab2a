/*
 * Tests SecretStore against a keyring reached over D-Bus: how items are named, what is stored, and
 * what callers are told when the keyring can't help. The SecretStoreTest cases share the harness's
 * keyring and clear the known items around each test. The SecretStoreWithoutService and
 * SecretStoreLocked tests first choose a bus, with or without a keyring on it, and then look at
 * how failures are reported. Some tests also read the keyring through keyringItems, so that what
 * was stored is checked apart from SecretStore's own reading.
 */
#include "KeyringItems.h"

#include "core/ai/SecretStore.h"
#include "core/runtime/Async.h"
#include "support/KeyringBus.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The order matters: a test below saves "secret-" plus the index, so gemini is expected to hold
// secret-2 and the cloud token secret-3. An item that is missing here isn't cleared between tests.
std::vector<SecretItem> const everyItem = {
    SecretItem::apiKey(LLMProvider::anthropic),
    SecretItem::apiKey(LLMProvider::openai),
    SecretItem::apiKey(LLMProvider::gemini),
    SecretItem::cloudToken(),
};

// The harness's keyring outlives each test program, so every test starts and ends without items.
class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override { removeAll(); }
    void TearDown() override { removeAll(); }
    // Also runs when nothing is stored, so it needs remove to succeed for absent items. The
    // account in the message names the item that couldn't be cleared.
    static void removeAll()
    {
        for (auto const& item : everyItem)
            EXPECT_EQ(SecretStore::remove(item), std::nullopt) << item.account();
    }
};

} // namespace

// The raw value is part of the account name, as in api-key.anthropic, so changing one would cut
// users off from the key they saved under the old name.
TEST(LLMProvider, RawValuesAndKeyVariablesInOrder)
{
    std::vector<std::pair<std::string, std::string>> seen;
    for (auto provider : allLLMProviders)
        seen.emplace_back(rawValue(provider), apiKeyVariable(provider));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>> {
                        { "anthropic", "ANTHROPIC_API_KEY" },
                        { "openai", "OPENAI_API_KEY" },
                        { "gemini", "GEMINI_API_KEY" },
                    }));
    for (auto provider : allLLMProviders)
        EXPECT_EQ(llmProviderFromRawValue(rawValue(provider)), provider);
    // The lookup is exact: it doesn't fold case or trim blanks, and it doesn't take an account
    // name in place of a raw value.
    for (char const* other : { "Anthropic", "OPENAI", "gemini ", "", "google", "api-key.anthropic" })
        EXPECT_EQ(llmProviderFromRawValue(other), std::nullopt) << other;
}

// The account identifies an item in the keyring, while the label is what a person sees in a
// keyring manager, with the account in brackets to tell the entries apart.
TEST(SecretItem, AccountsAndLabels)
{
    std::vector<std::pair<std::string, std::string>> seen;
    for (auto const& item : everyItem)
        seen.emplace_back(item.account(), SecretStore::label(item));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>> {
                        { "api-key.anthropic", "Vantrel Studio (api-key.anthropic)" },
                        { "api-key.openai", "Vantrel Studio (api-key.openai)" },
                        { "api-key.gemini", "Vantrel Studio (api-key.gemini)" },
                        { "cloud-token", "Vantrel Studio (cloud-token)" },
                    }));
    // Items compare by value, so two that are built separately for the same provider are equal.
    EXPECT_EQ(SecretItem::apiKey(LLMProvider::openai), SecretItem::apiKey(LLMProvider::openai));
    EXPECT_NE(SecretItem::apiKey(LLMProvider::openai), SecretItem::cloudToken());
}

// With a known cause the advice comes first and the keyring's own message follows in brackets;
// with Cause::other the message stands alone. When the message is empty the status number takes
// its place, giving "status -25300" alone or "(status 9)" after the advice.
TEST(KeychainError, DescriptionIsAdviceWithTheKeyringsMessageOrTheMessageAlone)
{
    using Cause = KeychainError::Cause;
    struct Case {
        KeychainError error;
        char const* description;
    };
    Case const cases[] = {
        { { 2, "Cannot create an item in a locked collection", Cause::locked },
            "Keyring: Your login keyring is locked. Try again and unlock it with your password when your desktop asks, or "
            "unlock it in your keyring manager first. (Cannot create an item in a locked collection)" },
        { { 2, "The name org.freedesktop.secrets was not provided by any .service files", Cause::noService },
            "Keyring: No keyring service is running. Start your desktop's keyring (such as GNOME Keyring or KWallet) and "
            "try again. (The name org.freedesktop.secrets was not provided by any .service files)" },
        { { 0, "Cannot create item", Cause::other }, "Keyring: Cannot create item" },
        { { -25300, "", Cause::other }, "Keyring: status -25300" },
        { { 9, "", Cause::locked },
            "Keyring: Your login keyring is locked. Try again and unlock it with your password when your desktop asks, or "
            "unlock it in your keyring manager first. (status 9)" },
    };
    for (auto const& item : cases)
        EXPECT_EQ(item.error.description(), item.description);
}

TEST_F(SecretStoreTest, EachItemIsItsOwnKeyringEntryWithTheSystemsAttributes)
{
    // Saves all the items before any is read back, so one that overwrote another would show up as
    // a wrong secret.
    for (size_t index = 0; index < everyItem.size(); ++index)
        ASSERT_EQ(SecretStore::save("secret-" + std::to_string(index), everyItem[index]), std::nullopt);

    auto defaultCollection = defaultCollectionPath();
    ASSERT_FALSE(defaultCollection.empty());
    for (size_t index = 0; index < everyItem.size(); ++index) {
        auto const& item = everyItem[index];
        EXPECT_TRUE(SecretStore::exists(item)) << item.account();
        EXPECT_EQ(SecretStore::read(item), "secret-" + std::to_string(index)) << item.account();
        auto stored = keyringItems(item.account());
        ASSERT_EQ(stored.size(), 1u) << item.account();
        EXPECT_EQ(stored[0].label, SecretStore::label(item));
        // The whole map is compared, so an extra attribute fails as well. Keyring items are looked
        // up by their attributes, and changing one could leave items that users already saved out
        // of reach.
        EXPECT_EQ(stored[0].attributes, (std::map<std::string, std::string> {
                                            { "service", "vantrel.keys" },
                                            { "account", item.account() },
                                            { "xdg:schema", "app.vantrel.Studio.Secret" },
                                        }));
        // A save has to go to the default collection, where users expect to find their entries,
        // and not to one of the store's own or to a session-only one.
        EXPECT_EQ(stored[0].collection, defaultCollection);
    }

    // Takes one item out of the middle, then checks that it is gone by both ways of reading and
    // that the later ones are untouched.
    EXPECT_EQ(SecretStore::remove(SecretItem::apiKey(LLMProvider::openai)), std::nullopt);
    EXPECT_FALSE(SecretStore::exists(SecretItem::apiKey(LLMProvider::openai)));
    EXPECT_EQ(SecretStore::read(SecretItem::apiKey(LLMProvider::openai)), std::nullopt);
    EXPECT_TRUE(keyringItems("api-key.openai").empty());
    EXPECT_EQ(SecretStore::read(SecretItem::apiKey(LLMProvider::gemini)), "secret-2");
    EXPECT_EQ(SecretStore::read(SecretItem::cloudToken()), "secret-3");
}

// The item is renamed outside the store between two saves. One item that has the new secret and
// the user's label shows that the second save updated it in place; creating it again with the
// standard label would lose the name.
TEST_F(SecretStoreTest, SavingAgainReplacesOnlyTheSecretAndKeepsTheLabel)
{
    auto item = SecretItem::apiKey(LLMProvider::anthropic);
    ASSERT_EQ(SecretStore::save("first", item), std::nullopt);
    relabelKeyringItems(item.account(), "Renamed in the keyring manager");

    ASSERT_EQ(SecretStore::save("second", item), std::nullopt);
    auto stored = keyringItems(item.account());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].label, "Renamed in the keyring manager");
    EXPECT_EQ(SecretStore::read(item), "second");
}

// The two questions have different answers here: exists reports that an item is there, while read
// treats an empty secret as nothing. A caller that gets nothing from read therefore can't conclude
// that the item is missing.
TEST_F(SecretStoreTest, AnEmptySecretExistsButReadsAsNothing)
{
    auto item = SecretItem::cloudToken();
    ASSERT_EQ(SecretStore::save("", item), std::nullopt);
    EXPECT_TRUE(SecretStore::exists(item));
    EXPECT_EQ(SecretStore::read(item), std::nullopt);
    EXPECT_EQ(keyringItems(item.account()).size(), 1u);

    // Saving a real value over it uses the same item.
    ASSERT_EQ(SecretStore::save("now set", item), std::nullopt);
    EXPECT_EQ(SecretStore::read(item), "now set");
    EXPECT_EQ(keyringItems(item.account()).size(), 1u);
}

// For save and remove, nullopt means success. Removing an absent item is a success both times, so
// callers needn't ask first whether it exists.
TEST_F(SecretStoreTest, RemovingAnItemThatWasNeverSavedDoesNothing)
{
    ASSERT_EQ(SecretStore::save("kept", SecretItem::apiKey(LLMProvider::gemini)), std::nullopt);
    EXPECT_EQ(SecretStore::remove(SecretItem::apiKey(LLMProvider::anthropic)), std::nullopt);
    EXPECT_EQ(SecretStore::remove(SecretItem::apiKey(LLMProvider::anthropic)), std::nullopt);
    EXPECT_FALSE(SecretStore::exists(SecretItem::apiKey(LLMProvider::anthropic)));
    EXPECT_EQ(SecretStore::read(SecretItem::apiKey(LLMProvider::gemini)), "kept");
}

TEST_F(SecretStoreTest, SecretsKeepEveryByteAndDamagedTextIsRepaired)
{
    auto item = SecretItem::apiKey(LLMProvider::openai);
    // Blanks at both ends, a line break, quotes, shell characters and multi-byte letters: trimming
    // or quoting anywhere on the way would change this text.
    std::string unusual = "  sk-ünïcødé \"quoted\" $HOME `x` \n second line \t";
    ASSERT_EQ(SecretStore::save(unusual, item), std::nullopt);
    EXPECT_EQ(SecretStore::read(item), unusual);

    // The literal is split because "\xfec" would be read as one longer hex escape. The two bytes
    // ff and fe aren't valid UTF-8, and each becomes the replacement character EF BF BD, so the 6
    // stored bytes read back as 10.
    storeRawSecret("api-key.gemini", std::string("ab\xff\xfe" "cd", 6));
    EXPECT_EQ(SecretStore::read(SecretItem::apiKey(LLMProvider::gemini)), "ab\xEF\xBF\xBD\xEF\xBF\xBD" "cd");
}

// An environment entry holds at most 128 KiB, and the engine gets every key as one: a key that
// could never reach it is refused when it is saved, with the reason, instead of failing every start.
TEST_F(SecretStoreTest, SecretsPastTheLengthLimitAreRefusedWithTheReason)
{
    // One character in two bytes, which lets the cases tell a limit on characters from a limit on
    // bytes.
    std::string const twoBytes = "\xC3\xA9"; // é
    auto repeated = [](std::string const& piece, std::size_t count) {
        std::string text;
        for (std::size_t index = 0; index < count; ++index)
            text += piece;
        return text;
    };
    struct Case {
        SecretItem item;
        std::string secret;
        char const* refusal; // nothing: saved
    };
    // The limit counts characters: 16384 of the two-byte ones take 32768 bytes and are saved,
    // while 16385 single-byte ones are refused. Even at four bytes a character the longest secret
    // is 65536 bytes, well under the 128 KiB of an environment entry. The last case has 40000
    // bytes but is reported as 20000 characters, and its message says token instead of key.
    Case const cases[] = {
        { SecretItem::apiKey(LLMProvider::anthropic), std::string(SecretStore::longestSecret, 'k'), nullptr },
        { SecretItem::apiKey(LLMProvider::anthropic), repeated(twoBytes, SecretStore::longestSecret), nullptr },
        { SecretItem::apiKey(LLMProvider::openai), std::string(SecretStore::longestSecret + 1, 'k'),
            "This key is too long to keep: it has 16385 characters, and a key can have at most 16384." },
        { SecretItem::apiKey(LLMProvider::gemini), std::string(200000, 'k'),
            "This key is too long to keep: it has 200000 characters, and a key can have at most 16384." },
        { SecretItem::cloudToken(), repeated(twoBytes, 20000),
            "This token is too long to keep: it has 20000 characters, and a token can have at most 16384." },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.item.account() + " of " + std::to_string(test.secret.size()) + " bytes");
        // Two cases use the same item, so it is removed first to make every case start without
        // one.
        EXPECT_EQ(SecretStore::remove(test.item), std::nullopt);
        auto failure = SecretStore::save(test.secret, test.item);
        if (!test.refusal) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_EQ(SecretStore::read(test.item), test.secret);
            continue;
        }
        // Ends the test if the save went through, since the lines below dereference the failure.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->cause, KeychainError::Cause::tooLong);
        EXPECT_EQ(failure->description(), test.refusal);
        EXPECT_FALSE(SecretStore::exists(test.item)) << "nothing reached the keyring";
    }
}

// Three threads read an item while the main thread saves fifteen new values over it. A reader may
// meet any of these values, so it checks only the prefix; finding nothing would mean that a save
// leaves a moment in which the item is gone.
TEST_F(SecretStoreTest, BackgroundThreadsAndTheMainThreadCanMixCalls)
{
    auto item = SecretItem::apiKey(LLMProvider::anthropic);
    ASSERT_EQ(SecretStore::save("value-0", item), std::nullopt);
    std::atomic<int> unexpected { 0 };
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 3; ++reader) {
        // The lambda refers to the item and the counter on the test's stack, so the threads have
        // to be joined before the test returns.
        readers.emplace_back([&] {
            for (int round = 0; round < 15; ++round) {
                auto value = SecretStore::read(item);
                if (!value || !value->starts_with("value-") || !SecretStore::exists(item))
                    ++unexpected;
            }
        });
    }
    for (int round = 1; round <= 15; ++round)
        EXPECT_EQ(SecretStore::save("value-" + std::to_string(round), item), std::nullopt);
    for (auto& reader : readers)
        reader.join();
    // Compared after the joins, when no reader can add to it any more.
    EXPECT_EQ(unexpected.load(), 0);
    // The saves run one after another on this thread, so the last one decides the final value.
    EXPECT_EQ(SecretStore::read(item), "value-15");
    EXPECT_EQ(keyringItems(item.account()).size(), 1u);
}

// The unlocked field has three states over these tests: true here, false when the collection is
// locked, and absent when there is no service or no default collection to ask about.
TEST_F(SecretStoreTest, StatusSeesTheUnlockedDefaultCollection)
{
    auto status = SecretStore::keyringStatus();
    EXPECT_TRUE(status.serviceAnswers);
    EXPECT_EQ(status.defaultCollectionUnlocked, true);
    EXPECT_EQ(status.problem, std::nullopt);
}

// Each of these runs in a test process of its own, so the session bus libsecret connects to is the
// one the test chose.
TEST(SecretStoreWithoutService, NoSecretServiceOnTheBus)
{
    KeyringBus bus;
    // Has to come before the first SecretStore call, because GLib shares one session bus
    // connection in a process and a later change of address wouldn't move it.
    bus.useInThisProcess();
    auto item = SecretItem::apiKey(LLMProvider::anthropic);

    auto failure = SecretStore::save("sk-never-stored", item);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->cause, KeychainError::Cause::noService);
    EXPECT_TRUE(failure->description().starts_with("Keyring: No keyring service is running. ")) << failure->description();
    EXPECT_NE(failure->description().find("(The name org.freedesktop.secrets was not provided"), std::string::npos)
        << failure->description();
    // GLib puts a "GDBus.Error:" prefix with the error's name before messages from the bus. It
    // means nothing to a user, so the description must not contain it.
    EXPECT_EQ(failure->description().find("GDBus.Error"), std::string::npos) << failure->description();
    // The description is made to be shown, so the secret that was being saved must not appear in
    // it.
    EXPECT_EQ(failure->description().find("sk-never-stored"), std::string::npos);
    // These two have no way to report an error, so an unreachable keyring looks the same as an
    // absent item. Whoever needs to tell them apart has to use keyringStatus.
    EXPECT_FALSE(SecretStore::exists(item));
    EXPECT_EQ(SecretStore::read(item), std::nullopt);
    // Nothing can say that the item is gone.
    auto removal = SecretStore::remove(item);
    ASSERT_TRUE(removal.has_value());
    EXPECT_EQ(removal->cause, KeychainError::Cause::noService);

    auto status = SecretStore::keyringStatus();
    EXPECT_FALSE(status.serviceAnswers);
    EXPECT_EQ(status.defaultCollectionUnlocked, std::nullopt);
    // With no service to ask, the status has to explain itself through the problem text.
    EXPECT_TRUE(status.problem.has_value());
}

TEST(SecretStoreWithoutService, NoSessionBus)
{
    // The folder exists but holds no socket, so even connecting to the bus fails. That is an
    // earlier failure than a bus without a secret service.
    auto missing = makeTemporaryDirectory("nobus") / "bus";
    ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + missing.string()).c_str());
    auto item = SecretItem::cloudToken();

    auto failure = SecretStore::save("token", item);
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->description().starts_with("Keyring: ")) << failure->description();
    // The message comes from the system and can vary, so the test only asks that some text follows
    // the prefix.
    EXPECT_GT(failure->description().size(), std::string("Keyring: ").size());
    EXPECT_FALSE(SecretStore::exists(item));
    EXPECT_EQ(SecretStore::read(item), std::nullopt);
    EXPECT_TRUE(SecretStore::remove(item).has_value());
    EXPECT_FALSE(SecretStore::keyringStatus().serviceAnswers);
}

TEST(SecretStoreLocked, ALockedKeyringReadsAsNothingAndRefusesSaves)
{
    KeyringBus bus;
    bus.startKeyring();
    bus.useInThisProcess();
    auto stored = SecretItem::apiKey(LLMProvider::anthropic);
    // Saved while the keyring is still open, since the lock would refuse it.
    ASSERT_EQ(SecretStore::save("sk-before-lock", stored), std::nullopt);
    bus.lockLoginKeyring();

    EXPECT_EQ(SecretStore::keyringStatus().defaultCollectionUnlocked, false);
    // Locking hides the secret but not the item, which can still be found by its attributes. So
    // exists stays true where read gives nothing, and an empty read doesn't prove that no key was
    // saved.
    EXPECT_TRUE(SecretStore::exists(stored));
    EXPECT_EQ(SecretStore::read(stored), std::nullopt);

    // Each save asks to unlock the keyring first; the test bus has no prompter to ask the person,
    // so the keyring stays locked, as when the person refuses.
    std::string const advice = "Keyring: Your login keyring is locked. Try again and unlock it with your password when "
                               "your desktop asks, or unlock it in your keyring manager first. ";
    // A new item and an existing one are both tried because the keyring refuses them with
    // different messages: it can't create the one and can't set the secret of the other. The
    // advice in front is the same.
    auto fresh = SecretStore::save("sk-new", SecretItem::apiKey(LLMProvider::openai));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->cause, KeychainError::Cause::locked);
    EXPECT_EQ(fresh->description(), advice + "(Cannot create an item in a locked collection)");
    EXPECT_FALSE(SecretStore::exists(SecretItem::apiKey(LLMProvider::openai)));

    auto over = SecretStore::save("sk-after-lock", stored);
    ASSERT_TRUE(over.has_value());
    EXPECT_EQ(over->description(), advice + "(Cannot set secret of a locked item)");
    EXPECT_EQ(over->description().find("sk-after-lock"), std::string::npos);

    // A remove that the locked keyring refuses says so, and the item is still there.
    auto removal = SecretStore::remove(stored);
    ASSERT_TRUE(removal.has_value());
    EXPECT_EQ(removal->cause, KeychainError::Cause::locked);
    EXPECT_TRUE(removal->description().starts_with(advice)) << removal->description();
    // A failed removal must not look like a success, or the user would believe that the key is
    // gone while it is still stored.
    EXPECT_TRUE(SecretStore::exists(stored));
    // Removing what was never there is still no failure.
    EXPECT_EQ(SecretStore::remove(SecretItem::apiKey(LLMProvider::gemini)), std::nullopt);
}

// One user action, one password prompt: a second identical prompt right after a refused one reads as
// a fault, and whoever refused the first has to refuse again.
TEST(SecretStoreLocked, EachSaveOrRemoveAsksToUnlockOnce)
{
    KeyringBus bus;
    bus.startKeyring();
    bus.useInThisProcess();
    auto stored = SecretItem::apiKey(LLMProvider::anthropic);
    ASSERT_EQ(SecretStore::save("sk-before-lock", stored), std::nullopt);
    bus.lockLoginKeyring();

    // The actions are kept as functions so that each runs while its own watch is counting. The
    // function returns true when the keyring refused the action, which is the expected outcome for
    // all three.
    struct Case {
        char const* name;
        std::function<bool()> failed;
    };
    Case const cases[] = {
        { "saving a new item", [] { return SecretStore::save("token", SecretItem::cloudToken()).has_value(); } },
        { "saving over an item", [&] { return SecretStore::save("sk-after-lock", stored).has_value(); } },
        { "removing an item", [&] { return SecretStore::remove(stored).has_value(); } },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        // Created before the action and anew for each case, so the count is 1 every time and
        // doesn't add up to 2 and 3 over the loop.
        PromptWatch watch(bus);
        EXPECT_TRUE(test.failed()) << "the keyring stayed locked";
        EXPECT_EQ(watch.prompts(), 1);
    }
    // Removing what is not there asks nothing.
    PromptWatch watch(bus);
    EXPECT_EQ(SecretStore::remove(SecretItem::apiKey(LLMProvider::gemini)), std::nullopt);
    // Whether an item exists can be seen in a locked keyring, so there is nothing to unlock when
    // it doesn't.
    EXPECT_EQ(watch.prompts(), 0);
}

// Here the service runs but has no default collection to save into. The status tells this from the
// other failures: the service answers, unlike on an empty bus, and the unlocked field is absent,
// where a locked keyring gives false.
TEST(SecretStoreLocked, AKeyringWithoutADefaultCollectionRefusesSaves)
{
    KeyringBus bus;
    bus.startKeyring(KeyringBus::Unlock::no);
    bus.useInThisProcess();
    auto item = SecretItem::cloudToken();

    auto failure = SecretStore::save("token", item);
    ASSERT_TRUE(failure.has_value());
    // Only the prefix is checked, so the test doesn't depend on how the keyring words this
    // refusal.
    EXPECT_TRUE(failure->description().starts_with("Keyring: ")) << failure->description();
    EXPECT_FALSE(SecretStore::exists(item));
    EXPECT_EQ(SecretStore::read(item), std::nullopt);
    auto status = SecretStore::keyringStatus();
    EXPECT_TRUE(status.serviceAnswers);
    EXPECT_EQ(status.defaultCollectionUnlocked, std::nullopt);
}
