/*
 * Adds the bytes unpacked and the bytes downloaded into one figure for the progress bar. ByteMeter
 * counts the writing and publishes it in a shared Tally, while the download listener credits each
 * chunk there up to its weight. Both check the sum against the highest figure reported, so the bar
 * does not slip back; rewind alone lowers it.
 */
#include <algorithm>
#include <filesystem>

#include "qf/common/text.hpp"
#include "qf/core/install_unpack.hpp"
#include "qf/source/fetched.hpp"

namespace qf::core::install {

Tally::Tally(const ProgressSender* progress, std::map<std::string, std::uint64_t> weights, std::uint64_t total)
    : weights_(std::move(weights)), total_(total) {
    if (progress) progress_ = *progress;
    // A chunk of zero weight could never be credited; if none is left, credit returns at once.
    std::erase_if(weights_, [](const auto& kv) { return kv.second == 0; });
}

bool Tally::raise_reported(std::uint64_t value) {
    std::uint64_t prev = reported_.load();
    // A failed exchange reloads prev, so the loop ends when this thread raises the figure or
    // another has already reached it.
    while (prev < value) {
        if (reported_.compare_exchange_weak(prev, value)) return true;
    }
    return false;
}

void Tally::send(std::uint64_t done) const {
    if (progress_) progress_->send(progress::ByteProgress{done, total_});
}

void Tally::credit(const std::string& chunk, std::uint64_t amount) {
    if (weights_.empty()) return;
    auto w = weights_.find(chunk);
    if (w == weights_.end()) return;
    // Capped at the weight, and only growth counts: with weight 100 and 40 credited, an amount of
    // 70 adds 30, and a later 50 adds nothing.
    const std::uint64_t credit = std::min(amount, w->second);
    {
        std::lock_guard lock(mu_);
        auto& entry = credited_[chunk];
        if (credit <= entry) return;
        downloaded_.fetch_add(credit - entry);
        entry = credit;
    }
    const std::uint64_t value = unpacked_.load() + downloaded_.load();
    if (!raise_reported(value) || !progress_) return;
    send(value);
}

void Tally::on_download(std::string_view path, std::uint64_t received, std::uint64_t expected) {
    if (expected == 0) return;
    const std::filesystem::path p{std::string(path)};
    const std::string stem = p.stem().string();
    if (stem.empty() || !qf::text::is_utf8(stem)) return;
    auto w = weights_.find(stem);
    if (w == weights_.end()) return;
    // The product may pass 64 bits, hence the wider type. Weight 100 with 50 of 200 bytes received
    // credits 25.
    const unsigned __int128 product =
        static_cast<unsigned __int128>(w->second) * std::min(received, expected);
    credit(stem, static_cast<std::uint64_t>(product / expected));
}

ByteMeter::ByteMeter(std::shared_ptr<Tally> tally, const ProgressSender* progress, std::shared_ptr<Clock> clock)
    : tally_(std::move(tally)), progress_(progress), clock_(clock ? std::move(clock) : qf::system_clock()) {
    last_sent_ = clock_->now();
}

ByteMeter::~ByteMeter() {
    // Only the meter that set the listener takes it away.
    if (listening_) qf::source::fetched::listen(std::nullopt);
}

void ByteMeter::with_downloads() {
    // The listener shares ownership of the tally, not of the meter.
    qf::source::fetched::listen([tally = tally_](std::string_view name, std::uint64_t done, std::uint64_t total) {
        tally->on_download(name, done, total);
    });
    listening_ = true;
}

void ByteMeter::add(std::uint64_t n) {
    counted_ += n;
    tally_->unpacked_.store(counted_);
    const auto now = clock_->now();
    // Bytes are counted on every call; only the report waits for the interval.
    if (now - last_sent_ < kMeterInterval) return;
    last_sent_ = now;
    const std::uint64_t value = tally_->unpacked_.load() + tally_->downloaded_.load();
    if (!tally_->raise_reported(value)) return;
    if (!tally_->progress_) return;
    tally_->send(value);
}

void ByteMeter::chunk(const std::string& id, std::uint64_t size, std::string text) {
    emit(progress_, progress::ChunkStarted{id, std::move(text), size});
    // What is written so far goes with each chunk begun: a chunk that waits
    // on the share leaves the bar (and a stop's figures) where the writing
    // stands, not where it stood at the last report (the first one gives
    // the bar its total).
    const std::uint64_t value = tally_->unpacked_.load() + tally_->downloaded_.load();
    // The first chunk reports even when the figure has not risen.
    if (!tally_->progress_ || (!tally_->raise_reported(value) && sent_any_)) return;
    sent_any_ = true;
    last_sent_ = clock_->now();
    tally_->send(tally_->reported_.load());
}

// Drops the unpacked bytes but keeps the downloaded ones: 300 unpacked and 200 downloaded fall
// from 500 to 200.
void ByteMeter::rewind() {
    counted_ = 0;
    tally_->unpacked_.store(0);
    const std::uint64_t prev = tally_->downloaded_.load();
    tally_->reported_.store(prev);
    last_sent_ = clock_->now();
    if (!tally_->progress_) return;
    const std::uint64_t value = tally_->unpacked_.load() + tally_->downloaded_.load();
    tally_->raise_reported(value);
    tally_->send(std::max(prev, value));
}

// Reports at once, whatever the interval.
void ByteMeter::report_now() {
    last_sent_ = clock_->now();
    if (!tally_->progress_) return;
    const std::uint64_t value = tally_->unpacked_.load() + tally_->downloaded_.load();
    tally_->raise_reported(value);
    tally_->send(tally_->reported_.load());
}

}  // namespace qf::core::install
