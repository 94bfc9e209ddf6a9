// The key store against a private Secret Service (scripts/with-test-services.sh
// starts one). Items go into the in-memory "session" collection under a service
// name of their own, so the user's keys are never touched. The keys used here
// are never printed: comparisons use EXPECT_TRUE.
#include "kit/ai/Keychain.hpp"
#include "support/TestServices.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <string>

using namespace kestrava;

namespace {

const std::string kService = "org.kestrava.Kestrava.test";
const std::string kAccount = "deepseek-api-key";

// Test processes may run at the same time against one keyring: each test has accounts of its own.
std::string accountOfThisTest(const std::string& stem) {
    return stem + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.kestrava.Kestrava.ApiKey",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

// Opening a session is a real call: a bus without a Secret Service fails here,
// where merely making the proxy would succeed.
bool secretServiceAvailable() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
        return false;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    const bool available = service != nullptr && error == nullptr;
    if (error != nullptr)
        g_error_free(error);
    if (service != nullptr)
        g_object_unref(service);
    return available;
}

int storedItems(const std::string& account) {
    GError* error = nullptr;
    GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               kService.c_str(), "account", account.c_str(), nullptr);
    if (error != nullptr)
        g_error_free(error);
    const int n = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return n;
}

class KeychainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!secretServiceAvailable()) {
            if (test::secretServiceStarted())
                FAIL() << "the test keyring was started but does not answer";
            GTEST_SKIP()
                << "no Secret Service on this session bus (run through scripts/with-test-services.sh)";
        }
        account = accountOfThisTest(kAccount);
        otherAccount = accountOfThisTest("openrouter-api-key");
        store.remove(account);
        store.remove(otherAccount);
    }
    void TearDown() override {
        store.remove(account);
        store.remove(otherAccount);
    }
    SecretServiceKeyStore store{kService, SECRET_COLLECTION_SESSION};
    std::string account;
    std::string otherAccount;
};

} // namespace

TEST_F(KeychainTest, RoundTripKeepsEveryByte) {
    const std::string key = "  sk-\xC3\xA4\xC3\xB6 with blanks\t";
    EXPECT_FALSE(store.read(account).has_value());
    ASSERT_TRUE(store.save(key, account));
    EXPECT_TRUE(store.read(account) == key);
    EXPECT_FALSE(store.read(otherAccount).has_value()); // accounts are apart
}

TEST_F(KeychainTest, SaveReplacesInPlace) {
    ASSERT_TRUE(store.save("first-key", account));
    ASSERT_TRUE(store.save("second-key", account));
    EXPECT_TRUE(store.read(account) == std::string("second-key"));
    EXPECT_EQ(storedItems(account), 1);
}

TEST_F(KeychainTest, SavingTheEmptyTextDeletes) {
    ASSERT_TRUE(store.save("some-key", account));
    EXPECT_TRUE(store.save("", account));
    EXPECT_FALSE(store.read(account).has_value());
    EXPECT_EQ(storedItems(account), 0);
    EXPECT_TRUE(store.save("", account)); // nothing left to delete is no failure
    store.remove(account);
}

TEST_F(KeychainTest, BytesThatAreNotUTF8ReadAsNothing) {
    SecretValue* value = secret_value_new("\xFF\xFE", 2, "application/octet-stream");
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_binary_sync(schema(), SECRET_COLLECTION_SESSION, "test", value, nullptr,
                                                  &error, "service", kService.c_str(), "account",
                                                  account.c_str(), nullptr));
    secret_value_unref(value);
    EXPECT_FALSE(store.read(account).has_value());
}

// Runs in a fresh process whose session bus does not exist.
TEST(KeychainWithoutService, ReadsGiveNothingAndSavesFail) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrava-bus", 1);
            unsetenv("DISPLAY");
            SecretServiceKeyStore store(kService, SECRET_COLLECTION_SESSION);
            const bool ok = !store.read(kAccount).has_value() && !store.save("key", kAccount);
            store.remove(kAccount);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
