#pragma once
// The look a larger copy takes at its name before it is made, and what the copy's turn
// to take its name decides, over what each file layer can tell of a name.

#include <atomic>
#include <cstdint>

#include "batch/copy_failure.h"
#include "batch/file_layer.h"

namespace namecopy::file_layer {

// From this size on a copy looks at its name before it is made: a taken name then
// spares the copy's work (and is not reported as a full disk). For a smaller copy the
// look costs more than it may spare.
inline constexpr std::uint64_t kLooksFirstFrom = 64 << 10;

// From this size on a copy hears a stop between its chunks (the smallest chunk of any
// file layer): its look is never left out, since a stop within it would drop, unreported,
// a copy that the look refuses as "exists".
inline constexpr std::uint64_t kHearsAStopWithinFrom = 1 << 20;

// Whether the copies into one folder look first, from what the looks there found. Once
// many names in a row were free, a look spares nothing and costs more than its call:
// on ext4 a look at a free name waits for the links that copies made at once make in
// that folder (2,000 files of 256 KiB took a third less without the looks). A name
// found taken, at a look or as a copy takes it, has the copies look again.
class EarlyLooks {
public:
    bool Worthwhile() const noexcept {
        return freeInARow_.load(std::memory_order_relaxed) < kFreeInARow;
    }
    void Saw(bool taken) noexcept {
        if (taken)
            freeInARow_.store(0, std::memory_order_relaxed);
        else
            freeInARow_.fetch_add(1, std::memory_order_relaxed);
    }

private:
    static constexpr int kFreeInARow = 16;
    std::atomic<int> freeInARow_{0};
};

// Makes the copy through `copy()`, which refuses a taken name itself when the copy takes
// its name, and returns what it returns. `nameTaken()` says whether anything stands at
// the name now; `takenCode` is the code the platform refuses a taken name with.
//
// Made at once with others, a copy looks before its turn, and what it sees then only
// saves work: the name's state is what it is at the copy's turn (`control.publishing`),
// as when copies are made one at a time. A name taken early may be an earlier copy
// written under its name that then fails and goes, so it is looked at again at the turn;
// a copy that fails before its turn is "exists" if the name is taken at its turn, as the
// one-by-one batch, which looks first, reports it. With `looks` (the folder's), the look
// itself is left out where it is not worthwhile; what the copy comes to stays the same.
template <typename NameTaken, typename Copy>
auto CopyAfterAnEarlyLook(std::uint64_t size, int takenCode, const CopyControl& control,
                          NameTaken nameTaken, Copy copy, EarlyLooks* looks = nullptr)
    -> decltype(copy()) {
    const auto refuseIfTakenAtTurn = [&] {
        if (control.publishing) control.publishing();
        if (!nameTaken()) return;
        if (looks) looks->Saw(true);
        throw CopyRefused{takenCode, CopyFailureReason::TargetExists};
    };
    const bool looksFirst = size >= kLooksFirstFrom;
    if (looksFirst && (!looks || size >= kHearsAStopWithinFrom || looks->Worthwhile())) {
        const bool taken = nameTaken();
        if (looks) looks->Saw(taken);
        if (taken) refuseIfTakenAtTurn();
    }
    try {
        return copy();
    } catch (const CopyRefused& refused) {
        const bool exists = refused.reason == CopyFailureReason::TargetExists;
        if (exists && looks) looks->Saw(true);
        if (!looksFirst || exists) throw;
        refuseIfTakenAtTurn();
        throw;
    }
}

}  // namespace namecopy::file_layer
