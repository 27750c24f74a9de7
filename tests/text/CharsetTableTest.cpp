/*
 * Checks the table-driven single-byte converters against Python's own codecs, then probes the
 * converter structures directly. AskPython runs a Python script through popen and parses its
 * output into a CodecTruth. ExpectMatchesPython decodes all 256 bytes and encodes every BMP unit
 * through UniString, comparing each result with that truth. Further tests check that charsets
 * without a table give no converter and empty results, that the shipped tables keep their entry
 * layout, and that hand-built multi-byte and multi-unit entries convert through ToUnicode and
 * FromUnicode. A last test checks that concurrent first use creates one shared converter, which
 * FreeUniConverters discards and a later conversion rebuilds.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "text/UniConverter.h"
#include "text/UniString.h"

namespace {

// What Python's codec says of one single-byte charset: the unit of every byte, and the byte of
// every BMP unit it can encode.
struct CodecTruth {
    // Indexed by byte value and filled from the script's first output line, so a good run leaves
    // exactly 256 entries.
    std::vector<unsigned> unitOfByte;
    // Holds only the units the codec can encode; a unit missing here is expected to come out as
    // '?'.
    std::map<unsigned, unsigned> byteOfUnit;
};

// The script prints, on its first line, the decoded unit of each byte 0..255, space separated. It
// then prints one "unit byte" line for each BMP unit from 1 that encodes, taking the first byte of
// the encoding; units that raise UnicodeEncodeError print nothing.
CodecTruth AskPython(const std::string& codec) {
    const std::string script =
        "import sys\n"
        "c = sys.argv[1]\n"
        "print(*[ord(bytes([b]).decode(c)) for b in range(256)])\n"
        "for u in range(1, 0x10000):\n"
        "    try:\n"
        "        print(u, chr(u).encode(c)[0])\n"
        "    except UnicodeEncodeError:\n"
        "        pass\n";
    // The script holds no single quote, so wrapping it in single quotes passes it to Python as one
    // shell argument; the codec name arrives as sys.argv[1].
    const std::string command = std::string(DOVRANE_PYTHON) + " -I -c '" + script + "' " + codec;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    // EXPECT_NE only records a failure and carries on, so the pipe check in the loop condition
    // keeps a failed popen from being read.
    for (std::size_t n; pipe && (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    // pclose gives the exit status, so an interpreter or codec that fails makes this check fail
    // and print the command.
    EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << command;

    CodecTruth truth;
    std::istringstream in(output);
    std::string line;
    // The byte line is split off first so its numbers are not read as unit/byte pairs.
    std::getline(in, line);
    std::istringstream first(line);
    for (unsigned u; first >> u;) truth.unitOfByte.push_back(u);
    // Reads the pairs until extraction fails at the end of the output.
    for (unsigned u, b; in >> u >> b;) truth.byteOfUnit[u] = b;
    return truth;
}

// Decodes all 256 bytes and encodes every BMP unit, comparing both with Python's codec. The byte
// 0 and the unit U+0000 never convert through a table: they give "?".
void ExpectMatchesPython(int charset, const std::string& codec) {
    const CodecTruth truth = AskPython(codec);
    // ASSERT, not EXPECT, because the loop below indexes up to 255.
    ASSERT_EQ(truth.unitOfByte.size(), 256u);

    std::string allBytes;
    for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
    // UniString positions start at 1, so byte b lands at decoded[b + 1]; the explicit length keeps
    // byte 0 from ending the input.
    const UniString decoded(allBytes.data(), charset, 256);
    ASSERT_EQ(decoded.Length, 256);
    EXPECT_EQ(decoded[1], u'?');
    for (int b = 1; b < 256; ++b) EXPECT_EQ(decoded[b + 1], truth.unitOfByte[b]) << codec << " byte " << b;

    std::u16string allUnits;
    // Units 1..0xFFFF, surrogates included, so the source holds 65535 units and none of them is
    // zero.
    for (unsigned u = 1; u <= 0xFFFF; ++u) allUnits.push_back(static_cast<char16_t>(u));
    const UniString units(allUnits.data(), static_cast<int>(allUnits.size()));
    // One byte per unit, so encoded[u - 1] belongs to unit u and encoded[0xFFFF] is the
    // terminator. The caller owns the new[] array.
    char* encoded = units.NewCharArray(charset);
    ASSERT_NE(encoded, nullptr);
    for (unsigned u = 1; u <= 0xFFFF; ++u) {
        const auto found = truth.byteOfUnit.find(u);
        const unsigned expected = found == truth.byteOfUnit.end() ? '?' : found->second;
        // ASSERT stops at the first mismatch instead of reporting up to 65535 failures.
        ASSERT_EQ(static_cast<unsigned char>(encoded[u - 1]), expected) << codec << " unit " << std::hex << u;
    }
    EXPECT_EQ(encoded[0xFFFF], 0);
    delete[] encoded;
}

TEST(CharsetTable, Iso88591MatchesPython) {
    ExpectMatchesPython(ucsISO_8859_1, "latin-1");
}

TEST(CharsetTable, MacRomanMatchesPython) {
    ExpectMatchesPython(ucsMacRoman, "mac_roman");
    // Apple's current table, not older ones.
    EXPECT_EQ(UniString("\xDB\xBD\xF0", ucsMacRoman, 3), UniString(u"\u20AC\u03A9\uF8FF"));
}

// These ids name charsets, but no table ships for them, so every conversion path gives null or
// empty.
TEST(CharsetTable, MissingTablesConvertNothing) {
    for (int charset : {ucsISO_8859_2, ucsMacCentEurope}) {
        EXPECT_EQ(GetUniConverter(charset), nullptr);
        EXPECT_EQ(UniString("abc", charset, 3).Length, 0);
        EXPECT_EQ(UniString(u"abc").NewCharArray(charset), nullptr);
        EXPECT_TRUE(UniString(u"abc").ToAnsiString(charset).IsEmpty());
    }
    // Ids outside the known set give no converter either.
    for (int charset : {-1, 0, 1, 6, 101}) EXPECT_EQ(GetUniConverter(charset), nullptr) << charset;
}

// The Latin-1 table is a single range entry reached from every lead byte up to 0xFF; no unit from
// U+0100 upward has an entry.
TEST(CharsetTable, ShippedTablesHaveTheirFormat) {
    const UniConverter* latin = GetUniConverter(ucsISO_8859_1);
    ASSERT_NE(latin, nullptr);
    EXPECT_EQ(latin->CharSetId, ucsISO_8859_1);
    ASSERT_NE(latin->FirstEntry, nullptr);
    EXPECT_EQ(latin->FirstEntry, latin->LastEntry);
    EXPECT_EQ(latin->FirstEntry->Kind, stcCharMapEntry::kRange);
    EXPECT_EQ(latin->ByteIndex[0xFF], latin->FirstEntry);
    EXPECT_EQ(latin->UnitIndex[0x100], nullptr);

    const UniConverter* roman = GetUniConverter(ucsMacRoman);
    ASSERT_NE(roman, nullptr);
    int entries = 0;
    for (const stcCharMapEntry* e = roman->FirstEntry; e != nullptr; e = e->Next) ++entries;
    // Entries are counted by following Next from FirstEntry.
    EXPECT_EQ(entries, 129);
    // A second lookup returns the same pointer, so the converter is built once and then reused.
    EXPECT_EQ(GetUniConverter(ucsMacRoman), roman);
}

// Multi-byte and multi-unit mappings, which the shipped tables do not use.
TEST(CharsetTable, MultiByteRangesAndSequences) {
    // AddEntry appends an entry that LastEntry then points to. Each entry must also be registered
    // by hand in ByteIndex under its lead bytes and in UnitIndex under its units.
    auto converter = std::make_unique<UniConverter>();
    ASSERT_TRUE(converter->AddEntry());
    stcCharMapEntry& range = *converter->LastEntry;  // 81 40..82 7E <-> U+4E00 + offset
    range.Kind = stcCharMapEntry::kRange;
    range.ByteCount = 2;
    range.UnitCount = 1;
    range.Bytes[0] = 0x81, range.Bytes[1] = 0x40;
    range.HighBytes[0] = 0x82, range.HighBytes[1] = 0x7E;
    range.Units[0] = 0x4E00;
    range.HighUnits[0] = 0x4FFF;
    converter->ByteIndex[0x81] = converter->ByteIndex[0x82] = &range;
    for (unsigned u = 0x4E00; u <= 0x4FFF; ++u) converter->UnitIndex[u] = &range;

    ASSERT_TRUE(converter->AddEntry());
    stcCharMapEntry& pair = *converter->LastEntry;  // 41 <-> U+0041 U+030A
    pair.Kind = stcCharMapEntry::kSingle;
    pair.ByteCount = 1;
    pair.UnitCount = 2;
    pair.Bytes[0] = 0x41;
    pair.Units[0] = 0x0041, pair.Units[1] = 0x030A;
    converter->ByteIndex[0x41] = converter->UnitIndex[0x41] = &pair;

    const unsigned char in[] = {0x82, 0x41, 0x41, 0x81};
    char16_t out[8] = {};
    int count = 8;
    // Each call converts one mapping, returning the bytes consumed and setting count to the units
    // written. Here 82 41 gives 0x4E00 + (0x82 - 0x81) * 256 + (0x41 - 0x40) = 0x4E00 + 257.
    EXPECT_EQ(converter->ToUnicode(in, 4, out, &count), 2);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(out[0], 0x4E00 + 256 + 1);
    count = 8;
    // The single byte 41 yields the two units U+0041 U+030A.
    EXPECT_EQ(converter->ToUnicode(in + 2, 2, out, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[1], 0x030A);
    count = 1;  // room for one unit of the two
    EXPECT_EQ(converter->ToUnicode(in + 2, 2, out, &count), 1);
    EXPECT_EQ(count, 1);
    count = 8;  // a lead byte cut off by the end of the input
    EXPECT_EQ(converter->ToUnicode(in + 3, 1, out, &count), 0);
    EXPECT_EQ(count, 0);

    const char16_t units[] = {0x4E00 + 256 + 1, 0x0041, 0x030A, 0x0041};
    char bytes[8] = {};
    count = 8;
    // FromUnicode mirrors ToUnicode: it returns the units consumed and sets count to the bytes
    // written, here 82 41 for U+4F01.
    EXPECT_EQ(converter->FromUnicode(units, 4, bytes, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x82);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x41);
    count = 8;
    // Both units of the pair are consumed together to give the single byte 41.
    EXPECT_EQ(converter->FromUnicode(units + 1, 3, bytes, &count), 2);
    EXPECT_EQ(bytes[0], 0x41);
    count = 8;  // U+0041 alone is not a mapping of this table
    EXPECT_EQ(converter->FromUnicode(units + 3, 1, bytes, &count), 0);
}

// FreeUniConverters runs first so that the eight threads race to create the MacRoman converter.
TEST(CharsetTable, ConvertersAreCreatedOnceUnderConcurrentUse) {
    FreeUniConverters();
    const std::string bytes("caf\x8E \xDB", 6);
    const UniString expected(u"caf\u00E9 \u20AC");
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so these vectors need no lock.
    std::vector<int> good(8, 0);
    std::vector<const UniConverter*> seen(8, nullptr);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const UniString text(bytes.data(), ucsMacRoman, static_cast<int>(bytes.size()));
                // Counts one for each pass whose decode and re-encode both match.
                good[t] += text == expected && text.ToAnsiString(ucsMacRoman).Bytes() == bytes;
            }
            seen[t] = GetUniConverter(ucsMacRoman);
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(good[t], 200);
        EXPECT_EQ(seen[t], seen[0]);
    }
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0]->Next, nullptr);  // one converter: nothing raced to add a second
    FreeUniConverters();
    // After the converters are freed, a new conversion rebuilds the table on demand.
    EXPECT_EQ(UniString("\x8E", ucsMacRoman, 1), UniString(u"\u00E9"));
}

}  // namespace
