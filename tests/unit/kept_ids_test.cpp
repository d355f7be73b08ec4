// The kept messages' identities: the file that holds them, the numbering of
// records beyond it, the ranges a journal records, and the CRC-32 they and
// the journals are closed with.
#include <gtest/gtest.h>

#include <string>

#include "journal/kept_journal.h"
#include "queue/kept_ids.h"
#include "util/byte_codec.h"

namespace {

using wandr::IdRange;
using wandr::KeptIds;

std::span<const std::uint8_t> Bytes(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(KeptIds, WhatIsWrittenIsReadBackAndEveryDamageIsRefused)
{
    const KeptIds ids{10, 0x12345678u, {2, 5, 9}};
    const std::vector<std::uint8_t> bytes = wandr::EncodeKeptIds(ids);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), std::string("WPMI\x01", 5));
    ASSERT_TRUE(wandr::DecodeKeptIds(bytes));
    EXPECT_EQ(*wandr::DecodeKeptIds(bytes), ids);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_FALSE(wandr::DecodeKeptIds(std::span(bytes).first(n))) << "cut at " << n;
        std::vector<std::uint8_t> flipped = bytes;
        flipped[n] ^= 0x01;
        EXPECT_FALSE(wandr::DecodeKeptIds(flipped)) << "flipped " << n;
    }
    // Identities out of order, or not below next, are no numbering.
    for (const KeptIds& bad : {KeptIds{10, 0, {5, 5}}, KeptIds{10, 0, {5, 3}}, KeptIds{5, 0, {5}}, KeptIds{9, 0, {0}}})
        EXPECT_FALSE(wandr::DecodeKeptIds(wandr::EncodeKeptIds(bad)));
    // Written as the identities come: head, identities, trailer.
    std::vector<std::uint8_t> streamed = wandr::KeptIdsHead();
    for (std::uint64_t id : ids.ids)
        for (int i = 0; i < 8; ++i) streamed.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    const std::vector<std::uint8_t> trailer = wandr::KeptIdsTrailer(ids, 3, wandr::Crc32(streamed));
    streamed.insert(streamed.end(), trailer.begin(), trailer.end());
    EXPECT_EQ(streamed, bytes);
}

TEST(KeptIds, RecordsBeyondTheNumberedOnesFollowNext)
{
    const KeptIds ids{10, 0, {2, 5}};
    EXPECT_EQ(wandr::IdentityOf(ids, 0), 2u);
    EXPECT_EQ(wandr::IdentityOf(ids, 1), 5u);
    EXPECT_EQ(wandr::IdentityOf(ids, 2), 10u);
    EXPECT_EQ(wandr::IdentityOf(ids, 4), 12u);
    EXPECT_EQ(wandr::IdentityOf(KeptIds{}, 0), 1u);  // no file: numbered from 1
    // And back, for a pair of four records.
    for (const auto& [id, record] : {std::pair{2u, 0}, {5u, 1}, {10u, 2}, {11u, 3}})
        EXPECT_EQ(wandr::RecordOfIdentity(ids, 4, id), std::optional<std::size_t>(record)) << id;
    for (std::uint64_t gone : {1u, 3u, 9u, 12u}) EXPECT_FALSE(wandr::RecordOfIdentity(ids, 4, gone)) << gone;
}

TEST(KeptIds, RangesHoldRunsOfTheWalk)
{
    std::vector<IdRange> ranges;
    wandr::AddToRanges(ranges, 2, false);
    wandr::AddToRanges(ranges, 5, true);  // the next message of the walk: the run goes on
    wandr::AddToRanges(ranges, 9, false);
    ASSERT_EQ(ranges, (std::vector<IdRange>{{2, 5}, {9, 9}}));
    for (const auto& [id, in] :
         {std::pair{1u, false}, {2u, true}, {4u, true}, {5u, true}, {6u, false}, {9u, true}, {10u, false}})
        EXPECT_EQ(wandr::InRanges(ranges, id), in) << id;
}

TEST(Crc32, IsTheCrcOfZipInPiecesAndCombined)
{
    const std::string check = "123456789";
    EXPECT_EQ(wandr::Crc32(Bytes(check)), 0xCBF43926u);
    const std::uint32_t first = wandr::Crc32(Bytes(check.substr(0, 4)));
    EXPECT_EQ(wandr::Crc32(Bytes(check.substr(4)), first), 0xCBF43926u);
    EXPECT_EQ(wandr::Crc32Combine(first, wandr::Crc32(Bytes(check.substr(4))), 5), 0xCBF43926u);
    EXPECT_EQ(wandr::Crc32({}), 0u);
}

}  // namespace
