// SPDX-License-Identifier: Apache-2.0
// read_book against scanf on the same text, and where it says a book ends
// or breaks, whatever sizes the text arrives in.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <loan_balance.h>
#include "plain_stepping.h"
#include "test_support.h"

namespace loan_balance {
namespace {

// Hands the text out `piece` bytes a fill.
struct pieces {
    // Whole text the fills hand out; copied in, so the caller's string may change or go away
    // afterwards.
    std::string text;
    std::size_t piece;
    // Bytes handed out so far; it never passes text.size().
    std::size_t offset = 0;
    // Size of the most recent fill, which GoesOnFromWhereItStopped uses to bound how far past
    // outcome.offset the reader was given bytes.
    std::size_t last_fill = 0;

    // Each fill gives the smallest of piece, capacity and what is left, and 0 once the text is
    // used up. For example, 10 bytes in pieces of 3 go out as 3, 3, 3, 1, then 0.
    static std::size_t fill(void* context, unsigned char* buffer, std::size_t capacity) {
        auto& self = *static_cast<pieces*>(context);
        // offset only grows by n, which is at most what is left, so this subtraction never wraps.
        const std::size_t n = std::min({self.piece, capacity, self.text.size() - self.offset});
        std::memcpy(buffer, self.text.data() + self.offset, n);
        self.offset += n;
        self.last_fill = n;
        return n;
    }
};

struct collected {
    std::vector<loan_record> records;
    // SIZE_MAX is never reached by these texts, so take keeps saying go on.
    std::size_t stop_after = SIZE_MAX;  // records, then take says stop

    // The whole batch is kept before the count is checked, so more than stop_after records can
    // arrive. With stop_after 1 and a batch of 4, all 4 are kept and take returns false.
    static bool take(void* context, const loan_record* records, std::size_t count) {
        auto& self = *static_cast<collected*>(context);
        self.records.insert(self.records.end(), records, records + count);
        return self.records.size() < self.stop_after;
    }
};

read_outcome read_all(const std::string& text, std::size_t piece, collected& into) {
    // The source lives only for this call; read_book must be done with it on return.
    pieces source{text, piece};
    return read_book({pieces::fill, &source}, {collected::take, &into});
}

read_outcome read_all_at_most(const std::string& text, std::uint64_t most, collected& into) {
    // Pieces of 1 MiB give every text in these tests in one fill, so only `most` decides where a
    // read stops.
    pieces source{text, 1 << 20};
    return read_book({pieces::fill, &source}, {collected::take, &into}, most);
}

// The records scanf reads from the text up to the one that ends a run, and
// the offset after the last one it read.
std::vector<loan_record> scanf_records(const std::string& text) {
    std::vector<loan_record> records;
    const char* at = text.c_str();
    for (;;) {
        loan_record r{};
        int used = 0;
        // %n records how far this record's four items reached, so the next sscanf goes on from
        // there.
        if (std::sscanf(at, "%" SCNd64 "%" SCNd64 "%" SCNd64 "%lf%n", &r.principal, &r.payment, &r.years, &r.rate,
                        &used) != 4)
            break;
        at += used;
        // The terminating record is passed over, not kept, matching read_book's count, which
        // leaves it out.
        if (plainly_terminating(r.principal, r.payment, r.years, r.rate)) break;
        records.push_back(r);
    }
    return records;
}

// Names let EXPECT_STREQ print both ends readably on a mismatch.
const char* name_of(read_end end) {
    switch (end) {
        case read_end::terminated: return "terminated";
        case read_end::text_ended: return "text_ended";
        case read_end::unfinished: return "unfinished";
        case read_end::malformed: return "malformed";
        case read_end::stopped: return "stopped";
    }
    // Reached only by a value outside the five named enumerators.
    return "?";
}

// Offsets follow from the cases. After "100 10 1 0\n" (11 bytes) and "0 0 0 0" (7), a run ends at
// 18, just past the terminating rate. An unfinished or malformed record reports the offset of its
// first byte: 10 is the '5' after "1 2 3 4\n  ". Text that ends reports its whole length, trailing
// white space included. In the last case the two huge integers, whatever they read as, do not make
// a terminating record, so they count as 1 record.
TEST(ReadBook, EndsAndFaultsWithTheirOffsets) {
    const struct {
        std::string text;
        read_end end;
        std::uint64_t records;
        std::uint64_t offset;
    } cases[] = {
        {"100 10 1 0\n0 0 0 0 not read", read_end::terminated, 1, 18},
        {"5 -5 0 0", read_end::terminated, 0, 8},
        {"1 2 3 4.5\n6 7\n8 9e1 \n", read_end::text_ended, 2, 21},
        {"", read_end::text_ended, 0, 0},
        {" \t\n", read_end::text_ended, 0, 3},
        {"1 2 3 4\n5 6", read_end::unfinished, 1, 8},
        {"1 2 3 4\n5 6 7 1e", read_end::unfinished, 1, 8},  // "1e" is no number, and the text ends in it
        {"1 2 3 4\n  5 6 x 8\n", read_end::malformed, 1, 10},
        {"1 2 3 1e 0 0 0 0", read_end::malformed, 0, 0},
        {"1 2 3 4 0x 1 1 1", read_end::malformed, 1, 8},
        {"99999999999999999999 -99999999999999999999 2 nan(x) 0 0 0 0", read_end::terminated, 1, 59},
    };
    for (const auto& c : cases) {
        // Pieces of 1 and 3 bytes put a boundary inside every item, and 1 MiB holds each text in
        // one fill; the results must not change.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
            collected got;
            const read_outcome outcome = read_all(c.text, piece, got);
            const std::string where = "'" + c.text + "' in pieces of " + std::to_string(piece);
            EXPECT_STREQ(name_of(outcome.end), name_of(c.end)) << where;
            EXPECT_EQ(outcome.records, c.records) << where;
            EXPECT_EQ(got.records.size(), c.records) << where;
            EXPECT_EQ(outcome.offset, c.offset) << where;
        }
    }
}

// Every form the grammar has, records across lines and several to a line,
// and the terminating record.
std::string book_of_every_form() {
    // A fixed seed makes the book the same on every run, so a failing record index can be
    // reproduced.
    std::mt19937_64 random(7);
    const char* const rates[] = {"6",      "-0",        "0x1.8p3",
                                 "INF",    "-infinity", "NaN",
                                 "1e-320", "2.5e+2",    "0.1000000000000000055511151231257827021181583404541015625",
                                 "1e400",  ".5"};
    std::string text;
    // Every seventh line breaks between principal and payment. Two lines in three end in a newline
    // and the rest in two spaces, so several records share a line.
    for (int i = 0; i < 20000; ++i) {
        // 160 bytes holds two 64-bit integers, a term of up to 60, the longest rate of 57
        // characters and the separators.
        char line[160];
        std::snprintf(line, sizeof line, "%" PRId64 "%s%" PRId64 " %d\t%s%s", static_cast<std::int64_t>(random()),
                      i % 7 == 0 ? "\n" : " ", static_cast<std::int64_t>(random() % 100000) - 5000,
                      static_cast<int>(random() % 60) + 1, rates[random() % std::size(rates)], i % 3 ? "\n" : "  ");
        text += line;
    }
    // The newline after the terminating record is never consumed, which is why the tests expect an
    // offset of text.size() - 1.
    return text + "0 0 0 0\n";
}

// Rates are compared through bits_of, because == would call every NaN unequal and -0 equal to 0.
bool same_records(const loan_record& a, const loan_record& b) {
    return a.principal == b.principal && a.payment == b.payment && a.years == b.years &&
           bits_of(a.rate) == bits_of(b.rate);
}

TEST(ReadBook, ReadsWhatScanfReads) {
    const std::string text = book_of_every_form();
    const std::vector<loan_record> expected = scanf_records(text);
    // Each line is one record and none of them terminates, so scanf must find exactly 20000.
    ASSERT_EQ(expected.size(), 20000u);
    for (const std::size_t piece : {std::size_t{7}, std::size_t{1} << 20}) {
        collected got;
        const read_outcome outcome = read_all(text, piece, got);
        EXPECT_EQ(outcome.end, read_end::terminated);
        EXPECT_EQ(outcome.offset, text.size() - 1);
        ASSERT_EQ(got.records.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const loan_record& a = got.records[i];
            const loan_record& b = expected[i];
            ASSERT_TRUE(same_records(a, b))
                << "record " << i << ": rate " << hex_and_value(a.rate) << " against scanf's " << hex_and_value(b.rate);
        }
    }
}

TEST(ReadBook, StopsWhenTheSinkSaysSo) {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "1 2 3 4\n";
    collected got;
    got.stop_after = 1;  // the first run is all it takes
    // 10000 records of 8 bytes each.
    const read_outcome outcome = read_all(text, 1 << 20, got);
    EXPECT_EQ(outcome.end, read_end::stopped);
    EXPECT_EQ(outcome.records, got.records.size());
    EXPECT_GT(outcome.records, 0u);
    EXPECT_LT(outcome.records, 10000u);
    // With 4 records kept, the offset is 31: the byte after the fourth "4", before its newline.
    EXPECT_EQ(outcome.offset, outcome.records * 8 - 1);  // just past the last record's rate
}

TEST(ReadBook, GoesOnFromWhereItStopped) {
    // Stopped after every run, a reader goes on from the offset with the
    // bytes it gave past it, which are the tail of its last fill alone.
    const std::string text = book_of_every_form();
    const std::vector<loan_record> expected = scanf_records(text);
    for (const std::size_t piece : {std::size_t{7}, std::size_t{1000}, std::size_t{1} << 20}) {
        std::vector<loan_record> got;
        std::size_t from = 0;
        read_outcome outcome{};
        do {
            // Each run starts a fresh reader on the rest of the text, as a caller going on after a
            // stop would.
            pieces source{text.substr(from), piece};
            collected run;
            run.stop_after = 1;
            outcome = read_book({pieces::fill, &source}, {collected::take, &run});
            // The reader may have been given bytes past its offset, but never more than its last
            // fill held.
            ASSERT_LE(source.offset - outcome.offset, source.last_fill) << "pieces of " << piece;
            got.insert(got.end(), run.records.begin(), run.records.end());
            // The offset counts from the start of this run's substring, so it is added to where
            // the run began.
            from += static_cast<std::size_t>(outcome.offset);
        } while (outcome.end == read_end::stopped);
        EXPECT_EQ(outcome.end, read_end::terminated);
        EXPECT_EQ(from, text.size() - 1);
        ASSERT_EQ(got.size(), expected.size()) << "pieces of " << piece;
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same_records(got[i], expected[i])) << "record " << i;
    }
}

TEST(ReadBook, StopsAfterTheRecordsAskedForAndGoesOnFromThere) {
    // Each piece ends just past its own last record, whatever the runs the
    // reader takes the records in; the rest of the book reads on from there.
    const std::string text = book_of_every_form();
    const std::vector<loan_record> expected = scanf_records(text);
    // 4095 and 4097 sit either side of 4096, and 19999, 20000 and 20001 around the book's record
    // count. At 20000 the last run reads only the terminating record; at 20001 no run stops.
    for (const std::uint64_t most : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{4095}, std::uint64_t{4097},
                                     std::uint64_t{19999}, std::uint64_t{20000}, std::uint64_t{20001}}) {
        std::vector<loan_record> got;
        std::size_t from = 0;
        read_outcome outcome{};
        do {
            pieces source{text.substr(from), 1000};
            collected piece;
            outcome = read_book({pieces::fill, &source}, {collected::take, &piece}, most);
            ASSERT_EQ(outcome.records, piece.records.size());
            if (outcome.end == read_end::stopped) {
                // A stopped run holds exactly the records asked for, however the reader batched
                // them.
                ASSERT_EQ(outcome.records, most) << "at byte " << from;
                // Only white space may stand between a piece's end and the next record's first byte.
                const std::size_t end = from + static_cast<std::size_t>(outcome.offset);
                ASSERT_TRUE(end == text.size() || std::isspace(static_cast<unsigned char>(text[end])))
                    << "piece of " << most << " ends inside a number, at byte " << end;
                // The byte before the end is the last record's own, so no white space after the
                // record was taken.
                ASSERT_FALSE(std::isspace(static_cast<unsigned char>(text[end - 1]))) << "at byte " << end;
            }
            got.insert(got.end(), piece.records.begin(), piece.records.end());
            from += static_cast<std::size_t>(outcome.offset);
        } while (outcome.end == read_end::stopped);
        EXPECT_EQ(outcome.end, read_end::terminated) << most;
        ASSERT_EQ(got.size(), expected.size()) << most;
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same_records(got[i], expected[i])) << "record " << i;
    }
    // None asked for: nothing is read, not even white space.
    collected none;
    // With `most` at 0 even the leading spaces stay unread, so the offset stays 0.
    const read_outcome nothing = read_all_at_most("  1 2 3 4", 0, none);
    EXPECT_EQ(nothing.end, read_end::stopped);
    EXPECT_EQ(nothing.offset, 0u);
    EXPECT_TRUE(none.records.empty());
}

// A type of its own, so EXPECT_THROW can only match the exception the callbacks throw.
struct thrown_by_callback {};

TEST(ReadBook, AnExceptionFromFillOrTakePassesThroughUnchanged) {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "1 2 3 4\n";
    pieces source{text, 1000};
    collected got;
    // Its context is nullptr because the lambda throws without reading it.
    const text_source failing_text{
        [](void*, unsigned char*, std::size_t) -> std::size_t { throw thrown_by_callback{}; }, nullptr};
    const record_sink failing_sink{[](void*, const loan_record*, std::size_t) -> bool { throw thrown_by_callback{}; },
                                   nullptr};
    EXPECT_THROW(read_book(failing_text, {collected::take, &got}), thrown_by_callback);
    EXPECT_THROW(read_book({pieces::fill, &source}, failing_sink), thrown_by_callback);
}

}  // namespace
}  // namespace loan_balance
