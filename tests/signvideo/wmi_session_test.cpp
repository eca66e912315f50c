// Machine identifiers through WMI: the row walk of a query against stand-in
// objects, then a real session of the Wine prefix.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_wmi.h"
#include "signvideo/wmi_session.h"

namespace zempa::test {
namespace {

struct RowCase {
    const char* Name;
    std::vector<FakeRow> Rows;
    HRESULT NextFailure;
    std::optional<std::wstring> Expected;
    size_t RowsAsked;
};

TEST(QueryWmiStringTest, TakesTheFirstRowThatHoldsTextAndReleasesEverything) {
    const RowCase cases[] = {
        {"first row without text", {NullRow(), TextRow(L"SN-2")}, S_OK, L"[SN-2]", 2},
        {"no rows", {}, S_OK, std::nullopt, 0},
        {"first of two texts", {TextRow(L"A"), TextRow(L"B")}, S_OK, L"[A]", 1},
        {"failed get and a number skipped", {FailingRow(), NumberRow(7), TextRow(L"C")}, S_OK, L"[C]", 3},
        {"embedded zero kept", {TextRow(std::wstring(L"x\0y", 3))}, S_OK,
         std::wstring(L"[x\0y]", 5), 1},
        {"empty text", {TextRow(L"")}, S_OK, L"[]", 1},
        {"failing row request", {NullRow()}, E_UNEXPECTED, std::nullopt, 1},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* services = new FakeServices;
        services->rowsToGive = c.Rows;
        services->nextFailure = c.NextFailure;
        services->AddRef(); // kept past the session
        {
            const WmiSession session(services);
            EXPECT_EQ(QueryWmiString(session, L"Win32_BaseBoard", L"SerialNumber"), c.Expected);
        }
        ASSERT_EQ(services->queries.size(), 1u);
        EXPECT_EQ(services->languages[0], L"WQL");
        EXPECT_EQ(services->queries[0], L"SELECT SerialNumber FROM Win32_BaseBoard");
        EXPECT_EQ(services->queryFlags[0], WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY);
        EXPECT_EQ(services->asked.size(), c.RowsAsked);
        for (const std::wstring& property : services->asked) EXPECT_EQ(property, L"SerialNumber");
        for (LONG timeout : services->lastEnum->timeouts) EXPECT_EQ(timeout, 5000);
        // The session dropped its services, the query its enumerator.
        EXPECT_EQ(services->lastEnum->References(), 1u);
        services->lastEnum->Release();
        EXPECT_EQ(services->Release(), 0u);
    }
}

TEST(QueryWmiStringTest, AFailedSessionOrQueryGivesNothing) {
    auto* services = new FakeServices;
    services->AddRef();
    {
        WmiSession session(services);
        session.Status = E_ACCESSDENIED;
        EXPECT_EQ(QueryWmiString(session, L"Win32_Processor", L"ProcessorId"), std::nullopt);
        EXPECT_TRUE(services->queries.empty());

        session.Status = S_OK;
        services->queryResult = E_INVALIDARG;
        EXPECT_EQ(QueryWmiString(session, L"Win32_Processor", L"ProcessorId"), std::nullopt);
        EXPECT_EQ(services->queries.size(), 1u);
    }
    EXPECT_EQ(services->Release(), 0u);

    const WmiSession empty(nullptr);
    EXPECT_EQ(QueryWmiString(empty, L"Win32_Processor", L"ProcessorId"), std::nullopt);
}

// The prefix's own WMI service: the three identifiers of the watched marker
// are there and read the same from a second session.
TEST(WmiSessionTest, ReadsTheMachineIdentifiersTheSameTwice) {
    const wchar_t* const queries[][2] = {{L"Win32_BaseBoard", L"SerialNumber"},
                                        {L"Win32_ComputerSystemProduct", L"UUID"},
                                        {L"Win32_Processor", L"ProcessorId"}};
    std::vector<std::optional<std::wstring>> first;
    {
        const WmiSession session;
        ASSERT_TRUE(SUCCEEDED(session.Status)) << std::hex << session.Status;
        ASSERT_NE(session.Services, nullptr);
        for (const auto& query : queries) first.push_back(QueryWmiString(session, query[0], query[1]));
    }
    const WmiSession again;
    for (size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(first[i].has_value());
        EXPECT_GE(first[i]->size(), 2u);
        EXPECT_EQ(first[i]->front(), L'[');
        EXPECT_EQ(first[i]->back(), L']');
        EXPECT_EQ(QueryWmiString(again, queries[i][0], queries[i][1]), first[i]);
    }
    EXPECT_EQ(QueryWmiString(again, L"Win32_NoSuchClass", L"Name"), std::nullopt);
}

} // namespace
} // namespace zempa::test
