#pragma once
// The turns of the copies made at once: the order in which they take their names, what
// each learns at its turn (whether the one-by-one batch would have made it at all: not
// after an error, a shortage or a stop), and what the conductor has told before it. Each
// file goes by its number in the batch; the conductor and the copiers share one Turns.

#include <atomic>
#include <cstdint>
#include <memory>

#include "batch/file_layer.h"
#include "batch/hand_over.h"

namespace namecopy::batch_detail {

class Turns {
public:
    // `slots`: how many files are under way at most; `spins`: whether a waiter whose
    // wait is nearly over spins (only where every thread of the batch has a core).
    Turns(std::uint32_t slots, bool spins) : slots_(slots), spins_(spins), turn_(new Flag[slots]) {
        // The first file may take its name at once, and those just after it spin.
        for (std::uint32_t slot = 0; slot < slots_; ++slot) turn_[slot].Set(0);
    }

    // For a copier.

    // Until file `number` has its turn: every file before it has settled. A copier sleeps
    // until a file shortly before its own has its turn, then spins until its own comes:
    // it was woken while the links before it were made, not after them.
    void WaitForTurn(std::uint32_t number) {
        Flag& turn = turn_[number % slots_];
        turn.WaitUntil([number](std::uint32_t now) { return now + kWokenAhead >= number; });
        turn.WaitUntil([number](std::uint32_t now) { return now >= number; }, spins_);
    }

    // Whether file `number` is not to be made: a stop, an error or a shortage came before.
    bool Excluded(std::uint32_t number) const {
        return number >= cut_.load(std::memory_order_acquire) ||
               number >= end_.load(std::memory_order_acquire) ||
               number >= again_.load(std::memory_order_acquire);
    }

    // Whether file `number`, which ran short or has one before it that did, is to be made
    // again alone: not when a stop or an error comes before it.
    bool MadeAgainAlone(std::uint32_t number) const {
        return number >= again_.load(std::memory_order_acquire) &&
               number < cut_.load(std::memory_order_acquire) &&
               number < end_.load(std::memory_order_acquire);
    }

    // Just before file `number`, whose turn it is, takes its name. It waits until the
    // conductor has told the lines of every file before it, or the failure of the file
    // just before it, and heard a stop asked for after them: the one-by-one batch would
    // not have made it then. One that hears a stop between its chunks (`stopsWithin`)
    // waits for its own lines too, since the one-by-one batch would have heard a stop
    // asked for after them at its first chunk. Throws CopyStopped when it is not to be made.
    void TakeName(std::uint32_t number, bool stopsWithin) {
        WaitForConductor(linesTold_, stopsWithin ? number + 1 : number);
        if (refusedJustBefore_.load(std::memory_order_acquire) == number)
            WaitForConductor(failuresTold_, number);
        if (stopsWithin && number >= stopFrom_.load(std::memory_order_seq_cst))
            LowerTo(cut_, number);
        if (Excluded(number)) throw file_layer::CopyStopped{};
    }

    // Asked between the chunks of file `number`, where the one-by-one batch asks for a
    // stop: a copy at or after the point a stop was heard from drops itself, and every
    // file after it.
    bool DropsWithin(std::uint32_t number) {
        if (Excluded(number)) return true;
        if (number < stopFrom_.load(std::memory_order_seq_cst)) return false;
        LowerTo(cut_, number);
        return true;
    }

    // File `number` ran short of what copies made at once share: it and every file after
    // it are made again alone.
    void RanShort(std::uint32_t number) { LowerTo(again_, number); }
    // File `number` ended in an error: no file after it is made.
    void Failed(std::uint32_t number) { LowerTo(end_, number + 1); }

    // File `number` is done with, refused or not: the conductor may report it, and the
    // next file has its turn. The count goes up before the next file has its turn, so
    // that it only ever goes up.
    void Settle(std::uint32_t number, bool refused) {
        if (refused) refusedJustBefore_.store(number + 1, std::memory_order_release);
        settled_.store(number + 1, std::memory_order_seq_cst);
        if (number + 1 >= wanted_.load(std::memory_order_seq_cst)) news_.Add(1);
        turn_[(number + 1) % slots_].Raise(number + 1);
        turn_[(number + 1 + kWokenAhead) % slots_].Raise(number + 1);
    }

    // Something the conductor may show: a large copy has gone on.
    void Tell() { news_.Add(1); }

    // For the conductor.

    // The files settled so far, in order.
    std::uint32_t Settled() const { return settled_.load(std::memory_order_acquire); }
    std::uint32_t News() const { return news_.Load(); }

    // Until `wanted` files have settled, or there is news other than `seen`.
    void WaitForNews(std::uint32_t seen, std::uint32_t wanted) {
        wanted_.store(wanted, std::memory_order_seq_cst);
        if (settled_.load(std::memory_order_seq_cst) < wanted)
            news_.WaitUntil([seen](std::uint32_t now) { return now != seen; });
        wanted_.store(kNone, std::memory_order_relaxed);
    }

    void WaitForSettled(std::uint32_t count) {
        for (;;) {
            wanted_.store(count, std::memory_order_seq_cst);
            const std::uint32_t seen = news_.Load();
            if (settled_.load(std::memory_order_seq_cst) >= count) return;
            news_.WaitUntil([seen](std::uint32_t now) { return now != seen; });
        }
    }

    // Whether file `number` comes where a stop was heard, or after it.
    bool Cut(std::uint32_t number) const { return number >= cut_.load(std::memory_order_acquire); }
    bool StopHeardFrom(std::uint32_t number) const {
        return number >= stopFrom_.load(std::memory_order_relaxed);
    }

    // From here on every copy at `from` or after drops itself at its next chunk, and no
    // file from `cut` on is made.
    void HearStop(std::uint32_t from, std::uint32_t cut) {
        LowerTo(stopFrom_, from);
        LowerTo(cut_, cut);
    }
    void CutFrom(std::uint32_t number) { LowerTo(cut_, number); }

    // The lines of `count` files are logged, and a stop asked for after them heard.
    void LinesTold(std::uint32_t count) { linesTold_.Raise(count); }
    // The failure of file `number` is reported, and a stop asked for after it heard.
    void FailureTold(std::uint32_t number) { failuresTold_.Raise(number + 1); }
    // Nothing more is told: every copy waiting for the conductor goes on to its end.
    void NothingMoreTold() {
        linesTold_.Raise(kClosed);
        failuresTold_.Raise(kClosed);
    }

private:
    // In a copier's turn: the files up to this many before it have theirs, so it spins.
    static constexpr std::uint32_t kWokenAhead = 2;

    void WaitForConductor(Flag& told, std::uint32_t count) {
        if (told.Load() >= count) return;
        news_.Add(1);  // the conductor may sleep until more files settle
        told.WaitUntil([count](std::uint32_t now) { return now >= count; }, spins_);
    }

    const std::uint32_t slots_;
    const bool spins_;
    std::unique_ptr<Flag[]> turn_;  // the file number that may take its name next
    Flag news_{0};                  // goes up when the conductor has something to do
    Flag linesTold_{0};             // files whose lines are logged, a stop asked after them heard
    Flag failuresTold_{0};  // files whose failures are reported, a stop asked after them heard
    std::atomic<std::uint32_t> refusedJustBefore_{kNone};  // the file after the last refused
    std::atomic<std::uint32_t> settled_{0};                // files whose copiers are done, in order
    std::atomic<std::uint32_t> wanted_{kNone};    // the settled count the conductor waits for
    std::atomic<std::uint32_t> again_{kNone};     // the first file to be made again alone
    std::atomic<std::uint32_t> end_{kNone};       // the first file after an error
    std::atomic<std::uint32_t> cut_{kNone};       // the first file not made after a stop
    std::atomic<std::uint32_t> stopFrom_{kNone};  // copies from here on hear the stop
};

}  // namespace namecopy::batch_detail
