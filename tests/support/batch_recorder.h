/*
 * Gives CopyBatch callbacks that append its log lines and failures to vectors a test can read; a
 * further Run adds to them.
 */
#pragma once
// Runs a batch and keeps what it reported.

#include <string>
#include <string_view>
#include <vector>

#include "batch/copy_batch.h"

namespace namecopy::testing_support {

struct BatchRecorder {
    std::vector<std::string> log;
    std::vector<CopyFailure> failures;
    // The lambdas hold this, so a copied recorder's events would still fill the original.
    BatchEvents events{
        [this](const std::string& line) { log.push_back(line); },
        [this](const CopyFailure& failure) { failures.push_back(failure); },
        {},
        {},
    };

    void Run(const std::vector<std::string>& sources, std::string_view prefix,
             std::string_view folder) {
        CopyBatch(sources, prefix, folder, events);
    }
};

}  // namespace namecopy::testing_support
