#include "assistant/detail/line_diff.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace orv::assistant::detail {

namespace {

enum class Step { Keep, Remove, Add };

enum class Split {
    Found,    // a point on a shortest path
    TooFar,   // the distance passes the limit
    Disjoint, // no line in common: remove all, add all
};

// Myers' search in linear space: each range is split where a shortest path
// crosses its middle, found by searching from both ends at once, and the halves
// are compared the same way. Positions are signed inside the search because the
// diagonals are.
class MyersDiff {
public:
    MyersDiff(const std::uint32_t* a, const std::uint32_t* b) : a_(a), b_(b) {}

    // Compares a[a0, a1) with b[b0, b1). `limit` < 0: no limit; otherwise false
    // when the distance passes it, with nothing recorded.
    bool compare(long a0, long a1, long b0, long b1, long limit)
    {
        long prefix = 0;
        while (a0 + prefix < a1 && b0 + prefix < b1 && a_[a0 + prefix] == b_[b0 + prefix]) {
            ++prefix;
        }
        long suffix = 0;
        while (a1 - suffix > a0 + prefix && b1 - suffix > b0 + prefix && a_[a1 - suffix - 1] == b_[b1 - suffix - 1]) {
            ++suffix;
        }
        const long n = a1 - a0 - prefix - suffix;
        const long m = b1 - b0 - prefix - suffix;
        if (limit >= 0 && std::max(n, m) - std::min(n, m) > limit) {
            return false; // the distance is at least the difference in length
        }
        Split split = Split::Disjoint;
        long x = 0;
        long y = 0;
        if (n > 0 && m > 0) {
            split = middle(a0 + prefix, a1 - suffix, b0 + prefix, b1 - suffix, limit, x, y);
        }
        else if (limit >= 0 && n + m > limit) {
            split = Split::TooFar;
        }
        if (split == Split::TooFar) {
            return false;
        }
        emit(Step::Keep, prefix);
        if (split == Split::Found) {
            // The halves' distances add up to the whole's, which passed any limit.
            compare(a0 + prefix, x, b0 + prefix, y, -1);
            compare(x, a1 - suffix, y, b1 - suffix, -1);
        }
        else {
            emit(Step::Remove, n);
            emit(Step::Add, m);
        }
        emit(Step::Keep, suffix);
        return true;
    }

    void emit(Step step, long count)
    {
        if (count <= 0) {
            return;
        }
        const auto size = static_cast<std::size_t>(count);
        if (!steps_.empty() && steps_.back().first == step) {
            steps_.back().second += size;
        }
        else {
            steps_.emplace_back(step, size);
        }
    }

    std::vector<LineChange> changes() const
    {
        std::vector<LineChange> out;
        std::size_t i = 0;
        std::size_t j = 0;
        std::optional<LineChange> open;
        for (const auto& [step, count] : steps_) {
            if (step == Step::Keep) {
                if (open) {
                    out.push_back(*open);
                    open.reset();
                }
                i += count;
                j += count;
                continue;
            }
            if (!open) {
                open = LineChange{i, i, j, j};
            }
            if (step == Step::Remove) {
                i += count;
                open->oldEnd = i;
            }
            else {
                j += count;
                open->newEnd = j;
            }
        }
        if (open) {
            out.push_back(*open);
        }
        return out;
    }

private:
    // The ranges are non-empty and differ in their first and in their last line.
    // On Found, (x, y) is the split point in absolute positions.
    Split middle(long a0, long a1, long b0, long b1, long limit, long& x, long& y)
    {
        const long n = a1 - a0;
        const long m = b1 - b0;
        const long maxD = (n + m + 1) / 2;
        // Diagonals k = i - j from -maxD - 1 to maxD + 1; -1 marks one not reached.
        forward_.assign(static_cast<std::size_t>(2 * maxD + 3), -1);
        backward_.assign(static_cast<std::size_t>(2 * maxD + 3), -1);
        long* const fwd = forward_.data() + maxD + 1;
        long* const bwd = backward_.data() + maxD + 1;
        fwd[1] = 0;
        bwd[1] = 0;
        const std::uint32_t* const a = a_ + a0;
        const std::uint32_t* const b = b_ + b0;
        const std::uint32_t* const aEnd = a_ + a1 - 1; // backward: aEnd[-i] is the i-th line from the end
        const std::uint32_t* const bEnd = b_ + b1 - 1;
        const long delta = n - m;
        // With an odd delta the two searches meet during a forward step d (a
        // distance of 2d - 1), else during a backward step d (2d).
        const bool meetForward = (delta % 2) != 0;
        // Diagonals that ran off an edge are not searched again.
        long forwardLow = 0;
        long forwardHigh = 0;
        long backwardLow = 0;
        long backwardHigh = 0;
        for (long d = 0; d <= maxD; ++d) {
            if (limit >= 0 && 2 * d - 1 > limit) {
                return Split::TooFar;
            }
            for (long k = -d + forwardLow; k <= d - forwardHigh; k += 2) {
                long i = (k == -d || (k != d && fwd[k - 1] < fwd[k + 1])) ? fwd[k + 1] : fwd[k - 1] + 1;
                long j = i - k;
                while (i < n && j < m && a[i] == b[j]) {
                    ++i;
                    ++j;
                }
                fwd[k] = i;
                if (i > n) {
                    forwardHigh += 2;
                }
                else if (j > m) {
                    forwardLow += 2;
                }
                else if (meetForward) {
                    const long kb = delta - k;
                    if (kb >= -maxD && kb <= maxD && bwd[kb] != -1 && i >= n - bwd[kb]) {
                        x = a0 + i;
                        y = b0 + j;
                        return Split::Found;
                    }
                }
            }
            if (limit >= 0 && 2 * d > limit && !meetForward) {
                return Split::TooFar;
            }
            for (long k = -d + backwardLow; k <= d - backwardHigh; k += 2) {
                long i = (k == -d || (k != d && bwd[k - 1] < bwd[k + 1])) ? bwd[k + 1] : bwd[k - 1] + 1;
                long j = i - k;
                while (i < n && j < m && aEnd[-i] == bEnd[-j]) {
                    ++i;
                    ++j;
                }
                bwd[k] = i;
                if (i > n) {
                    backwardHigh += 2;
                }
                else if (j > m) {
                    backwardLow += 2;
                }
                else if (!meetForward) {
                    const long kf = delta - k;
                    if (kf >= -maxD && kf <= maxD && fwd[kf] != -1 && fwd[kf] >= n - i) {
                        x = a0 + fwd[kf];
                        y = b0 + fwd[kf] - kf;
                        return Split::Found;
                    }
                }
            }
        }
        // The searches meet by step maxD unless the ranges share no line at all.
        return (limit >= 0 && n + m > limit) ? Split::TooFar : Split::Disjoint;
    }

    const std::uint32_t* a_;
    const std::uint32_t* b_;
    std::vector<std::pair<Step, std::size_t>> steps_;
    std::vector<long> forward_;
    std::vector<long> backward_;
};

} // namespace

std::vector<LineChange> diffLines(const std::vector<std::uint32_t>& oldLines,
                                  const std::vector<std::uint32_t>& newLines, std::size_t maxEdits)
{
    const long n = static_cast<long>(oldLines.size());
    const long m = static_cast<long>(newLines.size());
    const long limit = static_cast<long>(std::min<std::size_t>(maxEdits, std::numeric_limits<long>::max() / 4));
    MyersDiff diff(oldLines.data(), newLines.data());
    if (diff.compare(0, n, 0, m, limit)) {
        return diff.changes();
    }
    // Too many edits for a short script: the lines both texts begin and end with
    // stay, everything between is replaced.
    long prefix = 0;
    while (prefix < n && prefix < m && oldLines[prefix] == newLines[prefix]) {
        ++prefix;
    }
    long suffix = 0;
    while (suffix < n - prefix && suffix < m - prefix && oldLines[n - suffix - 1] == newLines[m - suffix - 1]) {
        ++suffix;
    }
    MyersDiff whole(oldLines.data(), newLines.data());
    whole.emit(Step::Keep, prefix);
    whole.emit(Step::Remove, n - prefix - suffix);
    whole.emit(Step::Add, m - prefix - suffix);
    whole.emit(Step::Keep, suffix);
    return whole.changes();
}

} // namespace orv::assistant::detail
