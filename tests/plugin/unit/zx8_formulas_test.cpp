// The stored-digest and response formulas: known answers, name matching,
// failure codes and out-parameter rules, and the composition limits.

#include <gtest/gtest.h>

#include "interfaces/names.h"
#include "zx8/formulas.h"
#include "zx8_test_sets.h"

namespace {

using namespace zx8;
using zx8test::MakeSet;
using zx8test::TextOf;

// Checks two chained formulas against fixed answers: ComputeStoredDigest turns user name, realm
// and password into 32 hex digits, and ComputeResponse turns those digits, a nonce and a GUID into
// another 32. The tests fill a property set, call one formula and read the result buffer as text.
// The two report failure differently: the first answers E_INVALIDARG and leaves the out-parameter
// alone, the second answers E_FAIL and sets it to null. Both refuse fields beyond a length limit
// instead of shortening them. This constant is an expected result of the first and an input to the
// second.
constexpr char kAliceStored[] = "39d7cd66b9e7d0bedb509780dff8170f";  // alice:Sales Media:wonderland

// An empty password or realm is a value like any other and has its own digest; only a missing one
// is refused, as the next test shows.
TEST(StoredDigest, KnownAnswersAndNameCase)
{
    struct Case {
        const char *realmName, *userName, *passwordName;
        std::string realm, user, password, digest;
    } cases[] = {
        {names::kRealm, names::kUserName, names::kPassword, "Sales Media", "alice", "wonderland", kAliceStored},
        {"realm", "USERNAME", "password", "Sales Media", "alice", "wonderland", kAliceStored},
        {names::kRealm, names::kUserName, names::kPassword, "Sales Media", "alice", "",
         "d416c4a9c32d80b641b3554d29207248"},
        {names::kRealm, names::kUserName, names::kPassword, "", "alice", "wonderland",
         "688ca14679c2f285aa88cdd63290ae6c"},
        {names::kRealm, names::kUserName, names::kPassword, "R", "alice", "pw1", "7e4891aef4b120e9596cfbe5a6039cbd"},
    };
    for (const Case& c : cases) {
        InterfaceHolder<IPropertySet> set;
        MakeSet(set, {{c.realmName, c.realm}, {c.userName, c.user}, {c.passwordName, c.password}});
        InterfaceHolder<IByteBuffer> digest;
        ASSERT_EQ(ComputeStoredDigest(set.Get(), digest.OutSlot()), S_OK);
        // The buffer is 64 bytes although the text takes 33: 32 digits and the terminator at index
        // 32, checked below.
        EXPECT_EQ(digest.Get()->Size(), 64u);
        EXPECT_EQ(TextOf(digest.Get()), c.digest) << c.user << ":" << c.realm << ":" << c.password;
        EXPECT_EQ(digest.Get()->Data()[32], 0);
    }
}

TEST(StoredDigest, MissingInputsAreInvalidAndLeaveTheOutParameter)
{
    // Not null and never dereferenced, so an untouched out-parameter can be told from one set to
    // null.
    IByteBuffer* sentinel = reinterpret_cast<IByteBuffer*>(0x1234);
    IByteBuffer* out = sentinel;
    EXPECT_EQ(ComputeStoredDigest(nullptr, &out), E_INVALIDARG);
    const char* names[] = {zx8::names::kRealm, zx8::names::kUserName, zx8::names::kPassword};
    for (int missing = 0; missing < 3; ++missing) {
        InterfaceHolder<IPropertySet> set;
        // The set exists but has no texts yet, so the refusal below comes from the one missing
        // name and not from a null set.
        MakeSet(set, {});
        for (int i = 0; i < 3; ++i) {
            // With missing at 1, for example, the set gets a realm and a password but no user
            // name.
            if (i == missing) continue;
            InterfaceHolder<IByteBuffer> value;
            MakeTextBuffer("x", value.OutSlot());
            set.Get()->SetText(names[i], value.Get());
        }
        out = sentinel;
        EXPECT_EQ(ComputeStoredDigest(set.Get(), &out), E_INVALIDARG) << names[missing];
        EXPECT_EQ(out, sentinel);
    }
}

TEST(StoredDigest, CompositionLimitIsRefusedNotCut)
{
    // user + realm + password may hold 1021 characters together.
    for (size_t total : {size_t{1021}, size_t{1022}, size_t{5000}}) {
        InterfaceHolder<IPropertySet> set;
        // Realm and password take one character each, so a total of 1021 means 1019 for the user
        // name. The two colons between the fields bring that to 1023.
        MakeSet(set, {{names::kUserName, std::string(total - 2, 'u')}, {names::kRealm, "r"}, {names::kPassword, "p"}});
        IByteBuffer* out = nullptr;
        const Result r = ComputeStoredDigest(set.Get(), &out);
        EXPECT_EQ(r, total <= 1021 ? S_OK : E_INVALIDARG) << total;
        // A raw pointer, so a reference handed out on success has to be released by hand.
        if (out != nullptr) out->Release();
    }
}

// An empty GUID still counts as present and gives a response, whereas a set without one fails in
// FailuresClearTheOutParameter.
TEST(Response, KnownAnswersAndLookupOrder)
{
    struct Case {
        std::string stored, nonce, guid, response;
    } cases[] = {
        {kAliceStored, "93422351220", names::kGuidlessClient, "30c412d59bb18f52bc85fed4ca9237ca"},
        {kAliceStored, "-17", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "b026948f4676334ce739025484d0dca9"},
        {kAliceStored, "93422351220", "", "26cf4fc5c6769416986f49be86e4c8ae"},
        // docs/rtsp.md's exchange: alice, realm R, password pw1.
        {"7e4891aef4b120e9596cfbe5a6039cbd", "1030878523-1044772623", "{891A4E26-31A6-4185-98A5-BEB2138FB53B}",
         "c0ae1719ce4a7110a579096075bbb141"},
    };
    for (const Case& c : cases) {
        InterfaceHolder<IPropertySet> set;
        MakeSet(set, {{"nonce", c.nonce}, {"guid", c.guid}});
        InterfaceHolder<IByteBuffer> stored, response;
        MakeTextBuffer(c.stored.c_str(), stored.OutSlot());
        ASSERT_EQ(ComputeResponse(set.Get(), stored.Get(), response.OutSlot()), S_OK);
        EXPECT_EQ(response.Get()->Size(), 64u);
        EXPECT_EQ(TextOf(response.Get()), c.response);
    }
}

// Capitals spell the same digest value, yet the response must differ: the formula takes the digits
// as characters and does not bring them to one case first.
TEST(Response, StoredDigestTextIsUsedUnchanged)
{
    InterfaceHolder<IPropertySet> set;
    MakeSet(set, {{names::kNonce, "93422351220"}, {names::kGuid, names::kGuidlessClient}});
    InterfaceHolder<IByteBuffer> upper, response;
    MakeTextBuffer("39D7CD66B9E7D0BEDB509780DFF8170F", upper.OutSlot());
    ASSERT_EQ(ComputeResponse(set.Get(), upper.Get(), response.OutSlot()), S_OK);
    // The answer KnownAnswersAndLookupOrder expects for the lower-case digits with this nonce and
    // GUID.
    EXPECT_NE(TextOf(response.Get()), "30c412d59bb18f52bc85fed4ca9237ca");
}

TEST(Response, FailuresClearTheOutParameter)
{
    InterfaceHolder<IByteBuffer> stored;
    MakeTextBuffer(kAliceStored, stored.OutSlot());
    struct Case {
        const char* what;
        std::initializer_list<std::pair<const char*, std::string>> texts;
        bool withDigest;
        // Length of a nonce to add, or 0 to leave the set as texts gives it. In the last case it
        // is 944, which with 32 digest digits and a one-character GUID makes 977, one more than
        // fits.
        size_t longNonce;
    } cases[] = {
        {"no GUID", {{names::kNonce, "1"}}, true, 0},
        {"no nonce", {{names::kGuid, "g"}}, true, 0},
        {"no stored digest", {{names::kNonce, "1"}, {names::kGuid, "g"}}, false, 0},
        {"977 characters", {{names::kGuid, "g"}}, true, 977 - 32 - 1},
    };
    for (const Case& c : cases) {
        InterfaceHolder<IPropertySet> set;
        MakeSet(set, c.texts);
        if (c.longNonce > 0) {
            InterfaceHolder<IByteBuffer> nonce;
            MakeTextBuffer(std::string(c.longNonce, 'n').c_str(), nonce.OutSlot());
            set.Get()->SetText(names::kNonce, nonce.Get());
        }
        // Starts as non-null, so the check for null below proves that the failing call itself
        // cleared it.
        IByteBuffer* out = reinterpret_cast<IByteBuffer*>(0x1234);
        EXPECT_EQ(ComputeResponse(set.Get(), c.withDigest ? stored.Get() : nullptr, &out), E_FAIL) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    // 976 characters of fields still fit.
    InterfaceHolder<IPropertySet> set;
    // A nonce of 943, the 32 digest digits and the one-character GUID make exactly 976.
    MakeSet(set, {{names::kGuid, "g"}, {names::kNonce, std::string(976 - 32 - 1, 'n')}});
    InterfaceHolder<IByteBuffer> response;
    EXPECT_EQ(ComputeResponse(set.Get(), stored.Get(), response.OutSlot()), S_OK);
}

}  // namespace
