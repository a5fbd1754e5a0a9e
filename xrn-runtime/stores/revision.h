// Revision stamps: a process-wide unique number that a store carries and
// renews on every change, so that a reader can keep a text rendered from the
// store and reuse it for as long as the stamp is the same.
//
// A new Revision, and every `revision_bump`, takes the next number of one
// process-wide counter, so two stamps are equal only when one store's text
// was not changed in between (a copy carries its original's stamp, which is
// right: the content is the same). Moving a store out renews the stamp of the
// moved-from object, whose content is gone.
//
// Thread safety: stamps may be drawn from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace xrn {

inline std::uint64_t revision_next() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

struct Revision {
    std::uint64_t value = revision_next();

    Revision() = default;
    Revision(const Revision&) = default;
    Revision& operator=(const Revision&) = default;
    Revision(Revision&& other) noexcept : value(other.value) { other.value = revision_next(); }
    Revision& operator=(Revision&& other) noexcept {
        value = other.value;
        other.value = revision_next();
        return *this;
    }
};

inline void revision_bump(Revision& revision) { revision.value = revision_next(); }

}  // namespace xrn
