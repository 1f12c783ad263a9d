#pragma once
// The look a larger copy takes at its name before it is made, and what the copy's turn
// to take its name decides, over what each file layer can tell of a name.

#include <cstdint>

#include "batch/copy_failure.h"
#include "batch/file_layer.h"

namespace namecopy::file_layer {

// From this size on a copy looks at its name before it is made: a taken name then
// spares the copy's work (and is not reported as a full disk). For a smaller copy the
// look costs more than it may spare.
inline constexpr std::uint64_t kLooksFirstFrom = 64 << 10;

// Makes the copy through `copy()`, which refuses a taken name itself when the copy takes
// its name, and returns what it returns. `nameTaken()` says whether anything stands at
// the name now; `takenCode` is the code the platform refuses a taken name with.
//
// Made at once with others, a copy looks before its turn, and what it sees then only
// saves work: the name's state is what it is at the copy's turn (`control.publishing`),
// as when copies are made one at a time. A name taken early may be an earlier copy
// written under its name that then fails and goes, so it is looked at again at the turn;
// a copy that fails before its turn is "exists" if the name is taken at its turn, as the
// one-by-one batch, which looks first, reports it.
template <typename NameTaken, typename Copy>
auto CopyAfterAnEarlyLook(std::uint64_t size, int takenCode, const CopyControl& control,
                          NameTaken nameTaken, Copy copy) -> decltype(copy()) {
    const auto refuseIfTakenAtTurn = [&] {
        if (control.publishing) control.publishing();
        if (nameTaken()) throw CopyRefused{takenCode, CopyFailureReason::TargetExists};
    };
    const bool looksFirst = size >= kLooksFirstFrom;
    if (looksFirst && nameTaken()) refuseIfTakenAtTurn();
    try {
        return copy();
    } catch (const CopyRefused& refused) {
        if (!looksFirst || refused.reason == CopyFailureReason::TargetExists) throw;
        refuseIfTakenAtTurn();
        throw;
    }
}

}  // namespace namecopy::file_layer
