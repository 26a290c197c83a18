// The window of ages a reading selects files by.
#pragma once

#include <cstdint>

namespace warolin {

/// Selects a file by its last-write time: its age in local days (the time
/// rounded down to an even second) must be greater than `minDays` and at
/// most `maxDays`, counted from `now` (local days). The bounds are turned
/// into seconds once; only a time within two days of a bound, where a
/// change of the local offset could tip it, is converted to local days.
class AgeWindow {
  public:
    AgeWindow(double now, double minDays, double maxDays);
    bool Selects(std::int64_t mtimeSeconds) const;

  private:
    bool SelectsExactly(std::int64_t mtimeSeconds) const;

    double now_, minDays_, maxDays_;
    bool empty_ = false;
    // Times in [insideFrom, insideTo) are inside for certain; times before
    // outsideBefore or from outsideFrom on are outside for certain.
    std::int64_t outsideBefore_ = 0, insideFrom_ = 0, insideTo_ = 0, outsideFrom_ = 0;
};

} // namespace warolin
