#include "components/ByteIndex.h"

#include "platform/win/Win.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t K = TByteIndex::KeyLength;
constexpr std::int64_t W = TByteIndex::RunLength;
// A slice may keep one offset in DensestKept of its bytes, and RoomAtStart more, so that a
// stretch of repeats in an otherwise varied file does not cost it its index.
constexpr std::int64_t DensestKept = TByteIndex::DensestKept;
constexpr std::size_t RoomAtStart = 65536;

// One run in 13 of varied bytes has a new lowest key (2 / (W + 1)); about four offsets a list.
constexpr std::int64_t BytesPerList = (W + 1) / 2 * 4;
// Candidates enough that the other runs of a pattern are not worth a look.
constexpr std::size_t FewCandidates = 8;
// The leading keys of a pattern whose runs the choice of a list looks at.
constexpr std::int64_t ProbedKeys = 64;

// A bijection of the keys, so that equal hashes mean equal keys, that orders them unlike
// their bytes.
constexpr std::uint64_t Mix(std::uint64_t key)
{
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9U;
    key ^= key >> 32;
    return key;
}

// The lowest of many hashes are small numbers: they are mixed once more before they pick a
// list, or the lists at the start would get them all.
std::uint64_t ListOf(std::uint64_t hash, std::uint64_t lists)
{
    hash *= 0x9E3779B97F4A7C15U;
    return ((hash >> 32) * lists) >> 32;
}

std::uint64_t KeyAt(const std::uint8_t* bytes, const std::uint8_t* fold)
{
    std::uint64_t key = 0;
    for (std::int64_t i = 0; i < K; ++i)
        key = (key << 8) | fold[bytes[i]];
    return key;
}

// Calls keep(offset, hash) for the offset of the lowest key of every run of W keys, in
// increasing order and each once; false when keep or the stop flag ended it early. The runs
// are taken in blocks of W keys: a run that begins at r inside block b is the tail of b from
// r and the head of block b + 1 before r, so its lowest is the lower of b's tail minimum and
// b + 1's head minimum, and the tail wins a tie because it lies further left.
template <class Keep>
bool ForEachKept(const std::uint8_t* bytes, std::int64_t length, const std::uint8_t* fold,
                 const std::atomic<bool>& stop, Keep&& keep)
{
    const std::int64_t keys = length - K + 1;
    if (keys < W)
        return true;
    std::uint64_t hashes[2][W];
    std::uint64_t tailMinimum[W];
    std::int64_t tailAt[W];
    std::uint64_t key = 0;
    std::int64_t nextByte = 0;
    for (; nextByte < K - 1; ++nextByte)
        key = (key << 8) | fold[bytes[nextByte]];
    auto fill = [&](std::uint64_t* block, std::int64_t count) {
        for (std::int64_t r = 0; r < count; ++r) {
            key = (key << 8) | fold[bytes[nextByte++]];
            block[r] = Mix(key);
        }
    };

    std::int64_t last = -1;
    fill(hashes[0], W);
    for (std::int64_t base = 0, block = 0; base <= keys - W; base += W, ++block) {
        if (block % 1024 == 0 && stop.load(std::memory_order_relaxed))
            return false;
        const std::uint64_t* const tail = hashes[block % 2];
        std::uint64_t* const head = hashes[(block + 1) % 2];
        const std::int64_t headCount = std::clamp<std::int64_t>(keys - (base + W), 0, W);
        fill(head, headCount);

        std::uint64_t minimum = std::numeric_limits<std::uint64_t>::max();
        std::int64_t at = 0;
        for (std::int64_t r = W - 1; r >= 0; --r) {
            if (tail[r] <= minimum) {
                minimum = tail[r];
                at = r;
            }
            tailMinimum[r] = minimum;
            tailAt[r] = at;
        }

        std::uint64_t headMinimum = std::numeric_limits<std::uint64_t>::max();
        std::int64_t headAt = 0;
        for (std::int64_t r = 0; r < W && base + r <= keys - W; ++r) {
            if (r > 0 && head[r - 1] < headMinimum) {
                headMinimum = head[r - 1];
                headAt = r - 1;
            }
            const bool fromTail = tailMinimum[r] <= headMinimum;
            const std::int64_t lowest = fromTail ? base + tailAt[r] : base + W + headAt;
            if (lowest != last) {
                if (!keep(lowest, fromTail ? tailMinimum[r] : headMinimum))
                    return false;
                last = lowest;
            }
        }
    }
    return true;
}

// A pass over the bytes of one slice runs under the mapping-fault guard, which leaves it by a
// long jump: its state is plain data owned by the caller. It notes each kept offset with its
// list, so that filing them never reads the bytes again: a file written meanwhile cannot
// make a list longer than it was counted.
struct KeepPass {
    const std::uint8_t* bytes; // the slice's first byte, at offset first of the whole
    std::int64_t length;
    std::int64_t first;
    const std::uint8_t* fold;
    const std::atomic<bool>* stop;
    std::uint64_t lists;
    std::uint32_t* kept;
    std::uint32_t* keptList;
    std::size_t capacity; // as the densest slice would fill it
    std::size_t count;
    bool whole;
    bool faulted;
};

void RunKeepPass(void* raw)
{
    KeepPass& pass = *static_cast<KeepPass*>(raw);
    auto keep = [&pass](std::int64_t at, std::uint64_t hash) {
        // Bytes that repeat themselves are given up on as soon as they show it, before the
        // room they would take is touched.
        if (pass.count >= static_cast<std::size_t>(at / DensestKept) + RoomAtStart)
            return false;
        pass.kept[pass.count] = static_cast<std::uint32_t>(pass.first + at);
        pass.keptList[pass.count] = static_cast<std::uint32_t>(ListOf(hash, pass.lists));
        ++pass.count;
        return true;
    };
    pass.whole = ForEachKept(pass.bytes, pass.length, pass.fold, *pass.stop, keep);
}

void RunGuardedKeepPass(KeepPass& pass)
{
    pass.faulted = !win::RunGuardedAgainstMappingFault(&RunKeepPass, &pass);
}

// Large buffers are shared out among threads, in slices of at least SliceRuns runs.
constexpr std::int64_t SliceRuns = std::int64_t{1} << 20;
constexpr unsigned MostThreads = 4;

} // namespace

bool TByteIndex::Build(const std::uint8_t* bytes, std::int64_t length, const std::uint8_t* fold,
                       const std::atomic<bool>& stop)
{
    if (Ready() || length < 0 || length > std::numeric_limits<std::int32_t>::max())
        return false;
    {
        const std::lock_guard lock(mutex_);
        building_ = true;
    }
    struct Ended {
        TByteIndex& index;
        ~Ended()
        {
            const std::lock_guard lock(index.mutex_);
            index.building_ = false;
            index.built_.notify_all();
        }
    } ended{*this};
    std::copy(fold, fold + 256, fold_);
    const auto lists = static_cast<std::uint64_t>(std::max<std::int64_t>(1, length / BytesPerList));
    auto heads = std::make_unique<std::uint32_t[]>(lists + 2);
    const std::int64_t runs = std::max<std::int64_t>(0, length - ShortestPattern + 1);
    const unsigned threads = std::max(1U, std::min(MostThreads, std::thread::hardware_concurrency()));
    const auto sliceCount = static_cast<std::size_t>(std::clamp<std::int64_t>(runs / SliceRuns, 1, threads));

    // Slice t takes the runs that begin from runs * t / slices on, and the bytes they span.
    std::vector<KeepPass> slices(sliceCount);
    std::size_t capacity = 0;
    for (std::size_t t = 0; t < sliceCount; ++t) {
        const std::int64_t from = runs * static_cast<std::int64_t>(t) / static_cast<std::int64_t>(sliceCount);
        const std::int64_t to = runs * static_cast<std::int64_t>(t + 1) / static_cast<std::int64_t>(sliceCount);
        const std::int64_t bytesSpanned = runs == 0 ? length : to - from + ShortestPattern - 1;
        slices[t] = KeepPass{bytes + from, bytesSpanned, from, fold_, &stop, lists, nullptr, nullptr,
                             static_cast<std::size_t>(bytesSpanned / DensestKept) + RoomAtStart, 0, false, false};
        capacity += slices[t].capacity;
    }
    // Untouched, the room for the densest case costs no memory.
    auto kept = std::make_unique_for_overwrite<std::uint32_t[]>(capacity);
    auto keptList = std::make_unique_for_overwrite<std::uint32_t[]>(capacity);
    for (std::size_t t = 0, at = 0; t < sliceCount; at += slices[t].capacity, ++t) {
        slices[t].kept = kept.get() + at;
        slices[t].keptList = keptList.get() + at;
    }
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < sliceCount; ++t) {
            try {
                helpers.emplace_back([&pass = slices[t]] { RunGuardedKeepPass(pass); });
            } catch (const std::system_error&) {
                RunGuardedKeepPass(slices[t]);
            }
        }
        RunGuardedKeepPass(slices[0]);
    }
    if (std::any_of(slices.begin(), slices.end(), [](const KeepPass& pass) { return pass.faulted || !pass.whole; }))
        return false;

    // Runs on both sides of a seam between slices may share their lowest key; it is kept once.
    auto forEachKept = [&slices](auto&& visit) {
        std::int64_t last = -1;
        for (const KeepPass& pass : slices) {
            for (std::size_t i = 0; i < pass.count; ++i) {
                if (pass.kept[i] != last)
                    visit(pass.kept[i], pass.keptList[i]);
                last = pass.kept[i];
            }
        }
    };
    std::size_t count = 0;
    // Counted in a loop of their own, the lists' cache misses overlap.
    forEachKept([&](std::uint32_t, std::uint32_t list) {
        ++heads[list + 2];
        ++count;
    });
    // heads[l + 1] becomes where list l begins, and then, as its offsets are filed, where it ends.
    for (std::uint64_t l = 2; l < lists + 2; ++l)
        heads[l] += heads[l - 1];
    auto filed = std::make_unique_for_overwrite<std::uint32_t[]>(std::max<std::size_t>(1, count));
    forEachKept([&](std::uint32_t at, std::uint32_t list) { filed[heads[list + 1]++] = at; });

    lists_ = lists;
    heads_ = std::move(heads);
    kept_ = std::move(filed);
    keptCount_ = count;
    ready_.store(true, std::memory_order_release);
    return true;
}

bool TByteIndex::WaitWhileBuilt(std::chrono::nanoseconds limit) const
{
    std::unique_lock lock(mutex_);
    built_.wait_for(lock, limit, [this] { return !building_; });
    return Ready();
}

TByteIndex::TCandidates TByteIndex::CandidatesOf(const std::uint8_t* pattern, std::int64_t length) const
{
    TCandidates best;
    if (!Ready() || length < ShortestPattern)
        return best;
    std::uint64_t hashes[ProbedKeys];
    const std::int64_t keys = std::min(length - K + 1, ProbedKeys);
    std::uint64_t key = KeyAt(pattern, fold_) >> 8;
    for (std::int64_t i = 0; i < keys; ++i) {
        key = (key << 8) | fold_[pattern[i + K - 1]];
        hashes[i] = Mix(key);
    }
    std::int64_t tried = -1;
    for (std::int64_t run = 0; run + W <= keys; ++run) {
        const std::int64_t lowest = std::min_element(hashes + run, hashes + run + W) - hashes;
        if (lowest == tried)
            continue;
        tried = lowest;
        const std::uint64_t list = ListOf(hashes[lowest], lists_);
        const TCandidates candidates{kept_.get() + heads_[list], kept_.get() + heads_[list + 1], lowest};
        if (best.First == nullptr || candidates.Count() < best.Count())
            best = candidates;
        if (best.Count() <= FewCandidates)
            break;
    }
    return best;
}

std::size_t TByteIndex::MemoryBytes() const
{
    return sizeof(*this) + (heads_ ? (lists_ + 2) * sizeof(std::uint32_t) : 0) + keptCount_ * sizeof(std::uint32_t);
}
