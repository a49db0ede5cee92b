// Which analyzer categories let an analyzer type run on a page. An analyzer type has a gate when
// AnalyzerGate is specialised for it; it runs when any of the gate's categories is enabled.
#pragma once

#include <array>

#include "sitelens/audit_profiles/audit_profile.h"

namespace sitelens::analyzers::link {
class LinkAnalyzer;
}

namespace sitelens::page::analyzer_mapping {

template <class AnalyzerType>
struct AnalyzerGate;

template <>
struct AnalyzerGate<analyzers::link::LinkAnalyzer> {
    static constexpr std::array<audit_profiles::AnalyzerCategory, 3> categories{0, 9, 2};
};

template <class AnalyzerType>
bool should_run_analyzer(const audit_profiles::AnalyzerConfig& config) {
    for (const auto category : AnalyzerGate<AnalyzerType>::categories) {
        if (config.is_category_enabled(category)) return true;
    }
    return false;
}

}  // namespace sitelens::page::analyzer_mapping
