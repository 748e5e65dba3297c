// SPDX-License-Identifier: Apache-2.0
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "reader/byte_classes.h"
#include "reader_reference.h"
#include "test_support.h"
#include "text/decimal_to_double.h"
#include "text/eight_digits.h"
#include "text/short_rate.h"

namespace loan_balance {
namespace {

std::string describe(const item_result& r, bool integer) {
    if (!r.read) return "no item";
    char text[96];
    if (integer)
        std::snprintf(text, sizeof text, "%" PRId64 " up to byte %" PRIu64, r.integer, r.consumed);
    else
        std::snprintf(text, sizeof text, "%s up to byte %" PRIu64, hex_and_value(r.real).c_str(), r.consumed);
    return text;
}

::testing::AssertionResult same_item(const item_result& got, const item_result& want, bool integer) {
    bool same = got.read == want.read;
    if (same && want.read)
        same =
            got.consumed == want.consumed && (integer ? got.integer == want.integer : same_real(got.real, want.real));
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "reader: " << describe(got, integer)
                                         << "; reference: " << describe(want, integer);
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c >= 32 && c < 127) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            out += escaped;
        }
    }
    return out + "\"";
}

// One byte per fill puts a buffer boundary at every position at once; splits
// into two fills try each boundary alone (a sample of them in long texts).
// The item and stopping point must not depend on where boundaries fall.
void expect_reader_matches(const std::string& text, const item_result& want, bool integer) {
    const auto read = [&](std::size_t split, bool byte_by_byte) {
        return integer ? reader_integer(text, split, byte_by_byte) : reader_real(text, split, byte_by_byte);
    };
    const std::size_t stride = text.size() / 48 + 1;
    for (std::size_t split = 0; split <= text.size(); split += stride) {
        const auto result = same_item(read(split, false), want, integer);
        if (!result) {
            ADD_FAILURE() << quoted(text) << " split at " << split << ": " << result.message();
            return;
        }
    }
    EXPECT_TRUE(same_item(read(0, true), want, integer)) << quoted(text) << " byte by byte";
}

// Short texts are read byte by byte; a text buffered 64 bytes deep takes the
// reader's fast paths, so the long suffixes put every token through both.
const std::string suffixes[] = {"", " 1", ";", "z", "\n", std::string(70, ' '), "z" + std::string(70, '7')};

// Compares with scanf wherever glibc keeps to the standard; where it departs,
// the standard's own results are checked in a test of their own below.
void expect_real_like_scanf(const std::string& token) {
    for (const std::string& suffix : suffixes) {
        const std::string text = token + suffix;
        if (!glibc_departs_from_standard(text)) expect_reader_matches(text, scanf_real(text), false);
    }
}

std::vector<std::string> hand_picked_reals() {
    return {
        // plain forms
        "0",
        "-0",
        "+0",
        "1",
        "6",
        "6.5",
        ".5",
        "5.",
        "-.5",
        "+7.25",
        "00012",
        "000.000",
        "1e5",
        "1E+05",
        "1e-5",
        "1.e5",
        "0e99999999999",
        "12e0003",
        "3.14159265358979323846",
        // limits of the double range
        "1.7976931348623157e308",
        "1.7976931348623158e308",
        "1.7976931348623159e308",
        "2.2250738585072014e-308",
        "2.2250738585072011e-308",
        "4.9406564584124654e-324",
        "2.4703282292062328e-324",
        "2.4703282292062327e-324",
        "1e-400",
        "1e400",
        "-1e400",
        "1e-99999999999999999999",
        "1e99999999999999999999",
        "0.1",
        "0.3",
        "9007199254740993",
        "9007199254740992.5",
        "123456789012345678901234567890",
        "1e22",
        "1e23",
        "8.5e-323",
        // exact halfway between 1 and its successor, and either side of it
        "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124",
        "1.000000000000000111022302462515654042363166809082031250000000000000001",
        // words
        "inf",
        "INF",
        "-Infinity",
        "infinity",
        "iNfInItY",
        "infinityy",
        "inFx",
        "nan",
        "-NaN",
        "NAN",
        "nanx",
        // hexadecimal
        "0x1.8p1",
        "0X1P-1074",
        "0x1p-1075",
        "0x1p-1076",
        "0x1.8p-1075",
        "0x1.8p-1074",
        "0x2.8p-1074",
        "0x0.fffffffffffff8p-1022",
        "0x1.fffffffffffff7fffffp1023",
        "0x1.0000000000001p0",
        "0x1.00000000000008p0",
        "0x1.000000000000080001p0",
        "0x1.000000000000180p0",
        "-0x.8p1",
        "0x1P+1023",
        "0x1p1024",
        "0xABCDEFp-10",
        "0x1.fffffffffffff8p1023",
        "0x1",
        "0x1.",
        "0x.8",
        "0x0",
        "0x0p99999999999",
        "0x1p-99999999999",
        "00x1",
        "0xfffffffffffffffffffffffffffffffffp0",
        // malformed, or valid only as a shorter prefix
        "",
        " ",
        "-",
        "+",
        ".",
        "-.",
        "e5",
        ".e5",
        "x",
        "0x",
        "0xg",
        "0xp1",
        "in",
        "i",
        "na",
        "infin",
        "infinit",
        "+-1",
        "--1",
        "\x01",
        "\xd9\xa1",
        "1,5",
        "١",
    };
}

std::string exact_decimal(long double value) {
    char text[1200];
    std::snprintf(text, sizeof text, "%.900Le", value);
    std::string digits = text;
    const auto e = digits.find('e');
    std::string mantissa = digits.substr(0, e);
    while (mantissa.back() == '0') mantissa.pop_back();
    return mantissa + digits.substr(e);
}

// Values chosen where rounding is hardest: random doubles in every form, and
// exact midpoints between neighbouring doubles with one digit more or less.
std::vector<std::string> generated_reals() {
    std::vector<std::string> tokens;
    std::mt19937_64 random(7);
    char text[128];
    for (int i = 0; i < 1500; ++i) {
        const double value = std::bit_cast<double>(random());
        for (const char* format : {"%.17g", "%.25e", "%a", "%.3g"}) {
            std::snprintf(text, sizeof text, format, value);
            tokens.emplace_back(text);
        }
        if (!std::isfinite(value)) continue;
        const double next = std::nextafter(value, std::numeric_limits<double>::infinity());
        if (!std::isfinite(next)) continue;
        const long double midpoint = (static_cast<long double>(value) + next) / 2;  // exact
        const std::string tie = exact_decimal(midpoint);
        tokens.push_back(tie);
        // The midpoint to 19 digits, the most the fast path takes: just off the tie.
        std::snprintf(text, sizeof text, "%.18Le", midpoint);
        tokens.emplace_back(text);
        const auto e = tie.find('e');
        std::string above = tie;
        above.insert(e, "000001");
        tokens.push_back(above);
        std::string below = tie;
        if (below[e - 1] > '1') --below[e - 1];
        tokens.push_back(below);
    }
    std::uniform_int_distribution<int> digit(0, 9), length(1, 40), exponent(-350, 350);
    for (int i = 0; i < 3000; ++i) {
        std::string token;
        const int n = length(random);
        const int point = std::uniform_int_distribution<int>(-1, n)(random);
        for (int k = 0; k < n; ++k) {
            if (k == point) token += '.';
            token += static_cast<char>('0' + digit(random));
        }
        if (i % 2) {
            token += 'e';
            token += std::to_string(exponent(random));
        }
        tokens.push_back(token);
    }
    return tokens;
}

TEST(ReaderReal, AgreesWithScanfOnHandPickedTokens) {
    for (const auto& token : hand_picked_reals()) expect_real_like_scanf(token);
}

TEST(ReaderReal, AgreesWithScanfOnGeneratedTokens) {
    for (const auto& token : generated_reals()) expect_real_like_scanf(token);
}

// Random strings over the characters numbers are made of, as in a fuzzer.
TEST(ReaderReal, AgreesWithScanfOnRandomStrings) {
    const std::string alphabet = "0123456789..eE+-xXpPnaNAiIfFtTyY()_ \tbc";
    std::mt19937_64 random(11);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), length(1, 14);
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (std::size_t n = length(random); n > 0; --n) text += alphabet[pick(random)];
        if (glibc_departs_from_standard(text)) continue;
        ++compared;
        const auto want = scanf_real(text);
        const auto got = reader_real(text);
        ASSERT_TRUE(same_item(got, want, false)) << quoted(text);
        const std::string buffered = text + std::string(64, ' ');  // takes the fast path
        ASSERT_TRUE(same_item(reader_real(buffered), scanf_real(buffered), false)) << quoted(text);
        if (i % 16 == 0) expect_reader_matches(text, want, false);
    }
    EXPECT_GT(compared, 10000);
}

// Decimal digits as the reader keeps them, with the power of ten they stand
// over: "d.ddd" or "d.ddde-N", at most 800 significant digits.
struct kept_decimal {
    significant_digits digits{};
    int power = 0;
};

kept_decimal keep_decimal(const std::string& text) {
    kept_decimal kept;
    bool before_point = true;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != 'e'; ++i) {
        if (text[i] == '.') {
            before_point = false;
        } else {
            take_digit(kept.digits, text[i], before_point);
        }
    }
    const int exponent = i < text.size() ? std::stoi(text.substr(i + 1)) : 0;
    kept.power = static_cast<int>(kept.digits.scale) + exponent;
    return kept;
}

// The long and hard numbers are settled by exact comparisons from a guess;
// whatever side of the answer the guess lies, a place or two away, the
// comparisons must land on the C library's double. Midpoints are where a
// wrong neighbour or a wrong tie shows: beside 1 (the neighbour below is half
// a place nearer), below the smallest normal, at the top of the range and at
// the overflow threshold, and at half the smallest subnormal.
TEST(ReaderReal, ExactStepLandsOnTheNearestFromGuessesEitherSide) {
    std::vector<std::string> tokens = {
        "1.00000000000000011102230246251565404236316680908203125",    // 1 + 2^-53: down to the even 1
        "1.00000000000000033306690738754696212708950042724609375",    // 1 + 3 * 2^-53: up to the even one
        "0.999999999999999944488848768742172978818416595458984375",   // 1 - 2^-54: up to 1
        "0.999999999999999944488848768742172978818416595458984374",   // just below it: 1 - 2^-53
        "0.9999999999999999444888487687421729788184165954589843751",  // just above it: 1
        "123456789012345678901234567890",
    };
    if constexpr (sizeof(long double) > sizeof(double)) {  // else these midpoints are not exact
        const double largest = std::numeric_limits<double>::max();
        const double smallest_normal = std::numeric_limits<double>::min();
        const auto smallest = static_cast<long double>(std::numeric_limits<double>::denorm_min());
        const auto midpoint_below = [](double value) {
            return (static_cast<long double>(std::nextafter(value, 0.0)) + value) / 2;
        };
        for (const long double tie : {midpoint_below(smallest_normal), midpoint_below(largest),
                                      static_cast<long double>(largest) + std::ldexp(1.0L, 970), smallest / 2}) {
            const std::string exact = exact_decimal(tie);
            const auto e = exact.find('e');
            tokens.push_back(exact);
            tokens.push_back(exact.substr(0, e) + "000001" + exact.substr(e));
            std::string below = exact;
            if (below[e - 1] > '1') --below[e - 1];
            tokens.push_back(below);
        }
    }
    for (const auto& token : tokens) {
        const kept_decimal kept = keep_decimal(token);
        const double want = std::strtod(token.c_str(), nullptr);
        // Guesses far from the answer would take as many steps as places: a
        // reference the reader disagrees with fails here instead.
        if (!same_bits(reader_real(token).real, want)) {
            ADD_FAILURE() << token << ": the reader gives " << hex_and_value(reader_real(token).real)
                          << ", the C library " << hex_and_value(want);
            continue;
        }
        for (const std::int64_t off : {-2, -1, 0, 1, 2}) {
            const auto guess_bits = static_cast<std::int64_t>(bits_of(want)) + off;
            const double infinity = std::numeric_limits<double>::infinity();
            if (guess_bits < 0 || guess_bits > static_cast<std::int64_t>(bits_of(infinity))) continue;
            const double guess = std::bit_cast<double>(static_cast<std::uint64_t>(guess_bits));
            EXPECT_TRUE(same_bits(nearest_double_from_guess(kept.digits, kept.power, guess), want))
                << token << " from the guess " << hex_and_value(guess);
        }
    }
}

// The cases where glibc departs from the standard, each with the standard's
// result: a prefix that is not itself a number fails, and "nan(chars)" is whole.
TEST(ReaderReal, FollowsTheStandardWhereGlibcDeparts) {
    const struct {
        const char* text;
        bool read;
        std::uint64_t consumed;
    } cases[] = {
        {"1e", false, 0},        {"1e+", false, 0},          {"1E-x", false, 0},     {"5.e", false, 0},
        {"0x1p", false, 0},      {"0x1P+", false, 0},        {"0x.", false, 0},      {"0x.p1", false, 0},
        {"nan(", false, 0},      {"nan(abc", false, 0},      {"nan(a b)", false, 0}, {"nan()", true, 5},
        {"nan(a_1Z)x", true, 9}, {"-NaN(0x12) 5", true, 10},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(glibc_departs_from_standard(c.text)) << c.text;
        const auto got = reader_real(c.text);
        EXPECT_EQ(got.read, c.read) << c.text;
        if (c.read) {
            EXPECT_TRUE(std::isnan(got.real)) << c.text;
            EXPECT_EQ(got.consumed, c.consumed) << c.text;
        }
    }
    EXPECT_TRUE(std::signbit(reader_real("-nan(1)").real));
}

TEST(ReaderInteger, AgreesWithScanf) {
    std::vector<std::string> tokens = {
        "0",
        "-0",
        "+5",
        "007",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "99999999999999999999999",
        "-99999999999999999999999",
        "18446744073709551616",
        "-",
        "+",
        "x",
        "0x10",
        "012",
        "1.5",
        "  \n 42",
        "--1",
        "+-1",
        "",
        " ",
        "1e5",
        "\v\f\r\t9",
    };
    std::mt19937_64 random(3);
    std::uniform_int_distribution<int> digit(0, 9), length(1, 25), sign(0, 2);
    for (int i = 0; i < 3000; ++i) {
        std::string token = sign(random) == 0 ? "-" : (sign(random) == 0 ? "+" : "");
        for (int n = length(random); n > 0; --n) token += static_cast<char>('0' + digit(random));
        tokens.push_back(token);
    }
    for (const auto& token : tokens)
        for (const std::string& suffix : suffixes) {
            const std::string text = token + suffix;
            expect_reader_matches(text, scanf_integer(text), true);
        }
}

// A text made up on the fly: a head, a character repeated, and a tail. Lets a
// number of 10^8 digits stream through the reader without being stored.
struct repeated_text {
    std::string head;
    char repeated;
    std::uint64_t count;
    std::string tail;
    std::uint64_t offset;
};

std::size_t fill_repeated(void* context, unsigned char* buffer, std::size_t capacity) {
    auto& text = *static_cast<repeated_text*>(context);
    std::size_t written = 0;
    const std::uint64_t total = text.head.size() + text.count + text.tail.size();
    while (written < capacity && text.offset < total) {
        const std::uint64_t at = text.offset++;
        const std::uint64_t after_repeat = at - text.head.size() - text.count;  // used past the repeat only
        buffer[written++] = static_cast<unsigned char>(at < text.head.size() ? text.head[static_cast<std::size_t>(at)]
                                                       : at < text.head.size() + text.count
                                                           ? text.repeated
                                                           : text.tail[static_cast<std::size_t>(after_repeat)]);
    }
    return written;
}

TEST(Reader, ReadsHundredMillionDigitItemsInBoundedMemory) {
    constexpr std::uint64_t many = 100000000;
    const std::string halfway = "1.00000000000000011102230246251565404236316680908203125";
    const struct {
        repeated_text text;
        bool integer;
        double real;
        std::int64_t whole;
    } cases[] = {
        {{halfway, '0', many, " ", 0}, false, 1.0, 0},             // an exact tie: to even
        {{halfway, '0', many, "1 ", 0}, false, 1.0 + 0x1p-52, 0},  // just above the tie
        {{"1", '0', many, " ", 0}, false, std::numeric_limits<double>::infinity(), 0},
        {{"0.", '0', many, "1 ", 0}, false, 0.0, 0},
        {{"0.", '0', many, "1e100000010 ", 0}, false, 1e9, 0},
        {{"1", '0', many, "e-100000000 ", 0}, false, 1.0, 0},
        {{"0x1", '0', many, "p-400000000 ", 0}, false, 1.0, 0},
        {{"-1", '0', many, " ", 0}, true, 0, std::numeric_limits<std::int64_t>::min()},
        {{"", ' ', many, "42 ", 0}, true, 0, 42},
    };
    for (auto c : cases) {
        const std::uint64_t length = c.text.head.size() + c.text.count + c.text.tail.size() - 1;
        auto source = std::make_unique<byte_source>();
        start_byte_source(*source, fill_repeated, &c.text);
        SCOPED_TRACE(c.text.head + "..." + c.text.tail);
        if (c.integer) {
            std::int64_t value = 0;
            ASSERT_TRUE(read_integer_item(*source, value));
            EXPECT_EQ(value, c.whole);
        } else {
            double value = 0;
            ASSERT_TRUE(read_real_item(*source, value));
            EXPECT_TRUE(same_bits(value, c.real));
        }
        EXPECT_EQ(bytes_consumed(*source), length);
    }
}

std::string describe(const record_read& r) {
    char text[160];
    std::snprintf(text, sizeof text, "%" PRId64 " %" PRId64 " %" PRId64 " %s", r.record.principal, r.record.payment,
                  r.record.years, hex_and_value(r.record.rate).c_str());
    std::string described = text;
    if (r.consumed != inside_batch) described += " up to byte " + std::to_string(r.consumed);
    return described;
}

::testing::AssertionResult same_records(const std::vector<record_read>& got, const std::vector<record_read>& want) {
    for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        if (i >= got.size() || i >= want.size())
            return ::testing::AssertionFailure()
                   << "record " << i << ": " << (i < got.size() ? describe(got[i]) : "none")
                   << "; byte-wise: " << (i < want.size() ? describe(want[i]) : "none");
        if (!same_record_read(got[i], want[i]))
            return ::testing::AssertionFailure()
                   << "record " << i << ": " << describe(got[i]) << "; byte-wise: " << describe(want[i]);
    }
    return ::testing::AssertionSuccess();
}

// Whole records as the run loop reads them, through the structural pass
// where a window is buffered, against the byte-wise path, with a buffer
// boundary at every byte in turn. Each text sits among book records, so that
// windows are buffered before, on and after it.
TEST(Reader, RecordsMatchTheBytewisePathAtEverySplit) {
    const std::string book = "1511536 12834 26 11.28\n1807022 42373 4 8.62\n";
    const std::string cases[] = {// the form books use, and its limits
                                 "551379 2941 16 0.18\n", "12345678 87654321 99999999 12345678\n", "0 0 1 0.0000001\n",
                                 "1 2 3 1234567.\n", "1 2 3 .1234567\n",
                                 // lengths past one word
                                 "123456789 1 1 1\n", "1 1234567890123456789 1 1\n", "1 1 99999999999999999999 1\n",
                                 "1 2 3 1234567.8\n", "1 2 3 123456789\n", "1 2 3 0.000000000000000000001\n",
                                 // signs
                                 "-5 +6 -0 -1.5\n", "1 - 2 3 4\n", "1 2 3 +\n", "1 2 3 -.5\n",
                                 // rates in other forms, or in no form
                                 "1 2 3 .5\n", "1 2 3 5.\n", "1 2 3 .\n", "1 2 3 1e5\n", "1 2 3 1E+5x\n",
                                 "1 2 3 0x1p3\n", "1 2 3 inf\n", "1 2 3 nan\n", "1 2 3 1.2.3\n", "1 2 3 1..2\n",
                                 "1 2 3 1e\n",
                                 // an item that starts inside what white space alone would call a token
                                 "12-5 1 1 1\n", "1 2 3 4.5x 6 7 8\n", "1 2 3 4-5 6 7\n",
                                 // every kind of white space, none, and a NUL
                                 "\t1\v2\f3\r4\n", "1 2 3 4", std::string("1 2 3 4\0 5 6 7 8\n", 18),
                                 // records that do not fit a window, and that end the run
                                 "1 2 3" + std::string(62, ' ') + "4\n", "0 0 0 0\n", "5 -5 0 -1\n"};
    for (const std::string& middle : cases) {
        const std::string text = book + book + middle + book + book + std::string(70, ' ');
        const std::vector<record_read> want = records_bytewise(text, SIZE_MAX, false);
        for (std::size_t split = 0; split <= text.size(); ++split) {
            const auto result = same_records(records_as_the_run_reads(text, split, false), want);
            if (!result) {
                ADD_FAILURE() << quoted(text) << " split at " << split << ": " << result.message();
                break;
            }
        }
        EXPECT_TRUE(same_records(records_as_the_run_reads(text, 0, true), want)) << quoted(text) << " byte by byte";
        for (std::size_t batch = 1; batch <= 3; ++batch)
            EXPECT_TRUE(same_records(records_as_the_run_reads(text, SIZE_MAX, false, batch), want))
                << quoted(text) << " in batches of " << batch;
    }
}

std::size_t structurally_read(const std::string& text, std::int64_t stop_after_years) {
    const std::string padded = text + std::string(70, ' ');
    split_text pieces{padded, SIZE_MAX, false, 0};
    auto source = std::make_unique<byte_source>();
    start_byte_source(*source, fill_from_split_text, &pieces);
    if (!refill(*source)) return 0;
    loan_record records[8];
    return read_records_structurally(*source, records, 8, stop_after_years);
}

// The structural pass stops after a record that ends the run or has a long
// term, so that the run loop sees it last, and takes rates up to the short
// rate's length, no longer.
TEST(Reader, StructuralPassStopsAfterRecordsThatNeedTheirOwnTurnAndAtLongRates) {
    static_assert(short_rate_length == 8, "the cases below are written for rates of 8 bytes");
    const struct {
        std::string text;
        std::size_t records;
    } cases[] = {
        {"1 1 1 1\n1 1 20 1\n1 1 1 1\n", 2},  // a term past the limit of 10 years
        {"1 1 1 1\n0 0 0 0\n1 1 1 1\n", 2},   // the end of the run
        {"1 1 1 1\n1 1 10 1\n1 1 1 1\n", 3},  // a term at the limit
        {"1 1 1 12345678\n", 1},              // eight digits
        {"1 1 1 1234.567\n", 1},              // seven around a point
        {"1 1 1 123456789\n", 0},             // one byte too many
        {"1 1 1 1234.5678\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(structurally_read(c.text, 10), c.records) << quoted(c.text);
}

// A short rate of every length up to the limit, with its point in every
// place or none, is what strtod reads from its text, bit for bit.
TEST(Reader, ShortRatesAreWhatStrtodReads) {
    std::mt19937_64 random(11);
    for (int length = 1; length <= short_rate_length; ++length) {
        for (int point = 0; point <= length; ++point) {
            if (point < length && length < 2) continue;  // a point needs a digit
            for (int trial = 0; trial < 300; ++trial) {
                unsigned char text[9] = {};
                for (int i = 0; i < length; ++i) text[i] = static_cast<unsigned char>('0' + random() % 10);
                if (point < length) text[point] = '.';
                const short_rate_digits rate = digits_of_short_rate(load_eight(text), length, point);
                const double value = short_rate_value(eight_digits_value(rate.digits), rate.fraction_digits);
                const double want = std::strtod(reinterpret_cast<const char*>(text), nullptr);
                ASSERT_TRUE(same_bits(value, want)) << reinterpret_cast<const char*>(text);
                // The buffered reader gives the same: its window is held.
                const std::string item(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
                ASSERT_TRUE(same_bits(reader_real(item + std::string(item_window, ' ')).real, want)) << item;
            }
        }
    }
}

// A classification against the character classes, for every byte value at
// every position of a window.
void expect_classes_of_every_byte(byte_classes (*classify)(const unsigned char*)) {
    unsigned char window[classified_bytes];
    for (int value = 0; value < 256; ++value) {
        for (std::size_t at = 0; at < classified_bytes; ++at) {
            for (std::size_t i = 0; i < classified_bytes; ++i) window[i] = static_cast<unsigned char>('a' + i % 26);
            window[at] = static_cast<unsigned char>(value);
            const byte_classes classes = classify(window);
            const std::uint64_t bit = std::uint64_t{1} << at;
            ASSERT_EQ(classes.white_space, is_space(value) ? bit : 0) << "byte " << value << " at " << at;
            ASSERT_EQ(classes.digits, is_digit(value) ? bit : 0) << "byte " << value << " at " << at;
        }
    }
}

TEST(Reader, ClassifiesEveryByteAsTheCharacterClassesDo) { expect_classes_of_every_byte(classify_bytes); }

TEST(Reader, ClassifiesEveryByteAsTheCharacterClassesDoInTheWiderCompares) {
#if defined(LOAN_BALANCE_AVX2_CLASSIFY)
    if (__builtin_cpu_supports("avx2") == 0) GTEST_SKIP() << "this machine has no AVX2";
    expect_classes_of_every_byte(classify_bytes_avx2);
#else
    GTEST_SKIP() << "this build classifies bytes one way only";
#endif
}

// Two runs of digits merged side by side give what strtoull reads from
// their text, for every length and every digit in every place.
TEST(Reader, MergesTwoRunsOfDigitsAsStrtoullReadsThem) {
    std::mt19937_64 random(17);
    for (int count = 1; count <= 8; ++count) {
        for (int trial = 0; trial < 2000; ++trial) {
            char text[2][9] = {};
            for (auto& run : text)
                for (int i = 0; i < count; ++i) run[i] = static_cast<char>('0' + random() % 10);
            if (trial < 10) std::memset(text[trial % 2], '0' + trial, static_cast<std::size_t>(count));
            std::uint64_t words[2];
            for (int r = 0; r < 2; ++r) {
                unsigned char bytes[8] = {};
                std::memcpy(bytes, text[r], static_cast<std::size_t>(count));
                words[r] = top_aligned_digits(load_eight(bytes), count);
            }
            const two_values both = values_of_two(words[0], words[1]);
            ASSERT_EQ(both.first, std::strtoull(text[0], nullptr, 10)) << text[0] << " and " << text[1];
            ASSERT_EQ(both.second, std::strtoull(text[1], nullptr, 10)) << text[0] << " and " << text[1];
        }
    }
}

}  // namespace
}  // namespace loan_balance
