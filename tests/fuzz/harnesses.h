// In-process runs of one input through one parser of the program, for the
// libFuzzer targets and for the replay of their corpora in the unit tests.
// Every run starts from freshly reset modules in a temporary installation;
// a fatal end of the program is a legal outcome of an input.
#pragma once

#include <cstdint>
#include <span>

namespace fuzz {

using Input = std::span<const std::uint8_t>;

struct Harness {
    const char* name;  // also the corpus directory's name
    void (*run)(Input input);
};

// The header rewrite of one message of the input's bytes.
void RewriteOneMessage(Input input);
// The box table file and the group records file cut from the input.
void BoxTableAndGroupRecords(Input input);
// The input as a configuration text, then every variable requested in
// every form.
void ConfigurationText(Input input);
// The input as a group file.
void GroupsFile(Input input);
// The input as an alias file.
void AliasFile(Input input);
// A source queue pair cut from the input, read by the move loop.
void QueuePairMove(Input input);

// The input as a journal of the run or of a kept command (its first byte
// chooses), decoded and checked against a run's names and boxes.
void JournalFile(Input input);

// A record and what was read of its text (shorter, as long or longer than
// its TextLength): the reason a kept message is given.
void KeptReasonOfRecord(Input input);
// A pair cut from the input as the kept pair or a queue, through the queue
// tool's list, check and show.
void QueueToolCommands(Input input);

std::span<const Harness> AllHarnesses();

}  // namespace fuzz
