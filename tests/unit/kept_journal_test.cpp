// The kept commands' journal: what is encoded is decoded again, and bytes
// that are not a whole journal of this version are refused.
#include <gtest/gtest.h>

#include "journal/kept_journal.h"

namespace {

using wandr::KeptJournal;

// The size 1 << 33 and the different checksums in the records below make a dropped, narrowed or
// swapped field show up when the tests compare whole journals.
KeptJournal Sample()
{
    KeptJournal j;
    j.action = KeptJournal::Action::Send;
    j.keptStem = "C:\\LURM\\NET\\IO\\WPMBEH";
    j.tempStem = j.keptStem + "N";
    j.destStem = "C:\\LURM\\NET\\IO\\00010003";
    j.from = "ALPHA";
    j.to = "BETA";
    j.target = "GAMMA";
    j.forwardLine = "Weitergegeben von: WandrPM @ BETA (Mi, 23.12.26 14:03)";
    j.selected = {{1, 1}, {3, 5}, {8, 8}};
    j.keptIndex = {true, 480, 0x12345678u};
    j.keptText = {true, 70000, 0xCAFEBABEu};
    j.newIndex = {true, 336, 1u};
    j.newText = {true, 5000, 2u};
    j.keptIds = {true, 41, 3u};
    j.newIds = {true, 33, 4u};
    j.phase = KeptJournal::Phase::Moved;
    // A size of 1 << 33 needs more than 32 bits; cut to 32 bits it would come back as 0.
    j.dest = {true, 96, INT64_C(1) << 33, 0x01020304u, 0xA0B0C0D0u};
    return j;
}

TEST(KeptJournal, WhatIsWrittenIsReadBack)
{
    const std::vector<std::uint8_t> bytes = wandr::EncodeKeptJournal(Sample());
    // The first five bytes are compared literally, because a round trip alone would still pass if
    // encoder and decoder changed together.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), std::string("WPMK\x03", 5));
    const std::optional<KeptJournal> back = wandr::DecodeKeptJournal(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, Sample());
}

TEST(KeptJournal, EveryCutAndEveryFlippedByteIsRefused)
{
    const std::vector<std::uint8_t> bytes = wandr::EncodeKeptJournal(Sample());
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        // The cuts run from no bytes at all to one byte short of the whole.
        EXPECT_FALSE(wandr::DecodeKeptJournal(std::span(bytes).first(n))) << "cut at " << n;
        std::vector<std::uint8_t> flipped = bytes;
        // A fresh copy for each position keeps the damage to a single bit.
        flipped[n] ^= 0x10;
        EXPECT_FALSE(wandr::DecodeKeptJournal(flipped)) << "flipped " << n;
    }
}

}  // namespace
