// The built program run on real files in a temporary folder: its whole
// console output compared byte for byte with the committed expectations,
// and the files it leaves checked.
//
//   end_to_end_tests --program=PATH --encoding=utf-8|shift_jis [--runner=wine]
#include <bit>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fault_fixtures.h"

namespace {

// What the console front end decides and shows: the argument rules, the
// share count and the request read from the names, the size report, the
// meter and the colours.
class Console : public EndToEnd {};

TEST_F(Console, WrongArgumentCountsShowTheirPairAndSplitNothing)
{
    write_file(at("a.txt"), "a");
    write_file(at("b.txt"), "b");
    struct argument_case {
        std::vector<std::string> args;
        const char* expectation;
    };
    const argument_case cases[] = {
        {{}, "no_arguments"},
        {{"a.txt", "b.txt"}, "two_arguments"},
        {{"a.txt", "b.txt", "a.txt"}, "two_arguments"},
    };
    for (const auto& c : cases) {
        const run_result result = run_program(folder, c.args);
        expect_output(result.output, c.expectation);
        EXPECT_EQ(result.status, 255);
    }
    EXPECT_EQ(list_folder(folder), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// The pads are random, so the data part of a member cannot be compared with fixed bytes. What can
// be checked is the length, the trailer in clear and the XOR of the whole set.
TEST_F(EndToEnd, SplitsIntoTwoMembersWhoseXorIsTheInput)
{
    write_file(at("abc.txt"), "abc");
    const run_result result = run_program(folder, {"abc.txt"});
    expect_output(result.output, "split_abc_two");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(at("abc.txt")), "abc");
    const auto set = members("abc.txt");
    ASSERT_EQ(set.size(), 2U);
    // Digit zero is not for the split to use. The names come in digit order, as the nine-member
    // test expects them, so a zero would stand first and looking at the first name is enough.
    EXPECT_EQ(share_names("abc.txt")[0].find("-s0"), std::string::npos);
    for (const auto& member : set) {
        // Three data bytes and two trailer bytes. The length is asserted before the trailer is cut
        // out, because substr throws when its start lies beyond the end.
        ASSERT_EQ(member.size(), 5U);
        // The trailer is the same in both members and not padded. For "abc" the byte sum is 0x61 +
        // 0x62 + 0x63 = 0x126, whose low byte is 0x26, and 0x55 ^ 0x61 ^ 0x62 ^ 0x63 = 0x35.
        EXPECT_EQ(member.substr(3), "\x26\x35");
    }
    // The result equals the three input bytes alone, so the trailers have no part in this XOR.
    EXPECT_EQ(xor_of_members(set), "abc");
}

TEST_F(Console, InvocationNameSetsTheShareCount)
{
    struct name_case {
        const char* invocation_name;
        std::size_t share_count;
    };
    const name_case cases[] = {
        {"C:\\tools\\split5.exe", 5}, {"/opt/bin/vastrel9.exe", 9}, {"vastrel3.exe", 3},
        {"vastrel0.exe", 2},         {"vastrel1.exe", 2},          {"vastrel2.exe", 2},
        {"vastrelx.exe", 2},         {"v5x", 2},                   {"5abc", 2},
        {"split5", 2},               {"x4abcd", 4},                {"7.exe", 7},
    };
    write_file(at("data.bin"), "abc");
    for (const auto& c : cases) {
        const run_result result = run_program(folder, {"data.bin"}, c.invocation_name);
        EXPECT_NE(result.output.find("Split to " + std::to_string(c.share_count) + " files.\n\n"),
                  std::string::npos)
            << c.invocation_name;
        const auto set = members("data.bin");
        EXPECT_EQ(set.size(), c.share_count) << c.invocation_name;
        EXPECT_EQ(xor_of_members(set), "abc") << c.invocation_name;
        for (const auto& name : share_names("data.bin"))
            std::filesystem::remove(at(name));
    }
}

// With nine members all the digits from 1 to 9 are taken, so the names are known in advance
// although the digits are drawn at random.
TEST_F(EndToEnd, NineMembersUseEveryDigit)
{
    write_file(at("abc"), "abc");
    const run_result result = run_program(folder, {"abc"}, "vastrel9.exe");
    expect_output(result.output, "split_abc_nine");
    const auto names = share_names("abc");
    EXPECT_EQ(names, (std::vector<std::string>{"abc-s1.dat", "abc-s2.dat", "abc-s3.dat", "abc-s4.dat",
                                               "abc-s5.dat", "abc-s6.dat", "abc-s7.dat", "abc-s8.dat",
                                               "abc-s9.dat"}));
    EXPECT_EQ(xor_of_members(members("abc")), "abc");
}

TEST_F(EndToEnd, EverySplitDrawsItsOwnDigitsAndPads)
{
    // The digits and the pads come from the secure source, new in every
    // run: from a fixed or repeating stream, every split of the same file
    // would give the same names and members, and one member with the
    // program would be enough to undo any of them.
    const std::string data = "the same few bytes, split again and again";
    write_file(at("same"), data);
    const int runs = 12;
    std::set<std::vector<std::string>> name_pairs;
    std::set<std::string> members_seen;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(run_program(folder, {"same"}).status, 0);
        const auto names = share_names("same");
        ASSERT_EQ(names.size(), 2U);
        // The two names together count as one entry, so the set grows only when a run draws a pair
        // of digits not seen before.
        name_pairs.insert(names);
        const auto set = members("same");
        EXPECT_EQ(xor_of_members(set), data);
        members_seen.insert(set.begin(), set.end());
        for (const auto& name : names)
            std::filesystem::remove(at(name));
    }
    // Two different digits out of nine make 9 * 8 / 2 = 36 pairs, and each of the eleven later
    // runs would have to repeat the first one's.
    EXPECT_GT(name_pairs.size(), 1U);  // all alike: 1 in 36 to the 11th power
    // Pairs of digits may repeat by chance, but contents may not: 12 runs of two members must
    // leave 24 different strings. Each holds 41 padded bytes, so a chance repeat is out of the
    // question.
    EXPECT_EQ(members_seen.size(), 2U * runs);
}

// Pearson's statistic of the byte values against a uniform spread.
double byte_value_statistic(const std::string& bytes)
{
    std::vector<double> counts(256, 0.0);
    // The cast matters where char is signed: a byte such as 0xff would otherwise become a negative
    // index.
    for (const char c : bytes)
        counts[static_cast<unsigned char>(c)] += 1;
    // The input must not be empty, or the expected count is zero and the division below gives no
    // number. For the 1 MiB used here each value is expected 4096 times.
    const double expected = static_cast<double>(bytes.size()) / 256;
    double statistic = 0;
    for (const double count : counts)
        statistic += (count - expected) * (count - expected) / expected;
    return statistic;
}

TEST_F(EndToEnd, EveryProperGroupOfMembersHoldsOnlyUniformBytes)
{
    // The members are XOR combinations of draws and data, so a group of
    // them tells something about the data exactly when some part of it
    // XORs to bytes that are not uniform: a draw that stands in two members
    // cancels out, and the data shows through. Text is the data, so what
    // shows through is far from uniform. With 255 degrees of freedom the
    // statistic is 255 +- 23; 420 comes by chance about once in 10^10.
    std::string data;
    while (data.size() < (1U << 20))
        data += "A contract of many pages, and the key that opens the vault. ";
    data.resize(1U << 20);
    write_file(at("text"), data);
    for (const int n : {2, 3, 9}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(run_program(folder, {"text"}, "vastrel" + std::to_string(n) + ".exe").status, 0);
        const auto set = members("text");
        // Asserted, not just expected, because the loop below indexes the set by bit number up to
        // n - 1.
        ASSERT_EQ(set.size(), static_cast<std::size_t>(n));
        // The groups in Gray-code order: each differs from the one before by
        // one member, XORed in or out.
        std::string group_xor(data.size(), '\0');
        // Starting at 1 leaves out the empty group, and the steps up to 2^n - 1 reach each other
        // group once. For n = 3 the groups are 001, 011, 010, 110, 111, 101, 100.
        for (unsigned step = 1; step < (1U << n); ++step) {
            const unsigned group = step ^ (step >> 1);
            // The member that changes is the one at the lowest set bit of the step. Step 6 is
            // binary 110, so member 1 changes: the group goes from 111 to 101. Updating one member
            // at a time spares XORing each group afresh, which counts with the 511 groups of nine
            // members.
            const std::string& changed = set[static_cast<std::size_t>(std::countr_zero(step))];
            // The loop runs over the data length, so the trailers, which are alike in all members
            // and not random, stay out of the statistic.
            for (std::size_t i = 0; i < data.size(); ++i)
                group_xor[i] = static_cast<char>(group_xor[i] ^ changed[i]);
            // The full group is left out because it XORs to the text itself, which is far from
            // uniform by design. It is checked after the loop instead.
            if (group != (1U << n) - 1) {
                ASSERT_LT(byte_value_statistic(group_xor), 420.0) << "members " << group;
            }
        }
        EXPECT_EQ(xor_of_members(set), data);
        for (const auto& name : share_names("text"))
            std::filesystem::remove(at(name));
    }
}

TEST_F(EndToEnd, EveryPadByteOfEveryDrawIsDrawn)
{
    // A pad byte that no draw reached holds what its memory held before,
    // the same in every pad, and in a member it stands in place of a draw:
    // the data shows through. Over an input of zeros the nine members of a
    // set are eight pads and their XOR, so at such a place all nine agree,
    // which eight uniform draws do by chance once in 2^64. Every place is
    // looked at, so a draw short by one byte shows whatever the size of
    // the draws, and across blocks and their ends.
    const std::size_t size = 3 * (1U << 20) + 12345;
    write_file(at("zeros"), std::string(size, '\0'));
    ASSERT_EQ(run_program(folder, {"zeros"}, "vastrel9.exe").status, 0);
    const auto set = members("zeros");
    ASSERT_EQ(set.size(), 9U);
    std::size_t agreeing = 0;
    std::size_t first = size;
    for (std::size_t i = 0; i < size; ++i) {
        bool all_agree = true;
        for (const auto& member : set)
            all_agree = all_agree && member[i] == set.front()[i];
        if (all_agree && agreeing++ == 0)
            first = i;
    }
    EXPECT_EQ(agreeing, 0U) << "the members agree at " << agreeing << " places, the first at " << first;
    EXPECT_EQ(xor_of_members(set), std::string(size, '\0'));
}

TEST_F(Console, OnlyTheExactSharePatternIsARestoreRequest)
{
    struct path_case {
        const char* name;
        bool restore;
    };
    const path_case cases[] = {
        {"report-s3.dat", true}, {"report-s0.dat", true},  {"x-s9.dat", true},
        {"report-S3.dat", false}, {"report-s3.DAT", false}, {"report-s12.dat", false},
        {"-s1.dat", false},      {"report-sx.dat", false},  {"report_s3.dat", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(at(c.name), "abc");
        const run_result result = run_program(folder, {c.name}, "vastrel5.exe");
        if (c.restore) {
            // The base name has no members of its own: the dropped name itself
            // is probed, so a lone member is reported.
            EXPECT_EQ(result.output.find("Split to"), std::string::npos);
            EXPECT_NE(result.output.find("?ERROR - At least 2 files are needed to be restored."),
                      std::string::npos);
            EXPECT_EQ(list_folder(folder), std::vector<std::string>{c.name});
        } else {
            EXPECT_NE(result.output.find("Split to 5 files."), std::string::npos);
            EXPECT_EQ(xor_of_members(members(c.name)), "abc");
        }
        empty_folder();
    }
}

TEST_F(EndToEnd, AnyExistingShareNameRefusesTheSplit)
{
    write_file(at("plan.xlsx"), "secret");
    struct existing_case {
        const char* name;
        const char* kind;
    };
    const existing_case cases[] = {
        {"plan.xlsx-s1.dat", "file"},   {"plan.xlsx-s9.dat", "file"},
        {"plan.xlsx-s5.dat", "folder"}, {"plan.xlsx-s4.dat", "dangling link"},
        {"plan.xlsx-s7.dat", "link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A std::string, because comparing the const char* with a literal would compare addresses,
        // not text.
        const std::string kind = c.kind;
        if (!runner.empty() && kind.find("link") != std::string::npos)
            continue;  // the runner sees through POSIX links; Windows links are its own
        // The last branch covers both links. The dangling one points at a name that does not
        // exist, so a check that follows links would find the share name free; the entry itself
        // must count.
        if (kind == "file")
            write_file(at(c.name), "keep");
        else if (kind == "folder")
            std::filesystem::create_directory(at(c.name));
        else
            std::filesystem::create_symlink(kind == "link" ? "plan.xlsx" : "missing", at(c.name));
        const auto before = list_folder(folder);
        // Nine members need all the digits from 1 to 9, so the name put in place is in the way
        // whichever digit the case uses.
        const run_result result = run_program(folder, {"plan.xlsx"}, "vastrel9.exe");
        expect_output(result.output, "split_outputs_exist");
        EXPECT_EQ(result.status, 255);
        // The listing must be unchanged, so no member was left behind for the digits that were
        // still free.
        EXPECT_EQ(list_folder(folder), before);
        EXPECT_EQ(read_file(at("plan.xlsx")), "secret");
        if (kind == "file") {
            EXPECT_EQ(read_file(at(c.name)), "keep");
        }
        // Removing a link takes away the link and not its target, so plan.xlsx is still there for
        // the next case.
        std::filesystem::remove(at(c.name));
    }
}

TEST_F(EndToEnd, InputThatCannotBeOpenedShowsOnlyItsPair)
{
    write_file(at("gone.txt-s3.dat"), "x");  // would refuse the split, but is never looked at
    std::filesystem::create_directory(at("folder"));
    for (const char* input : {"gone.txt", "folder"}) {
        SCOPED_TRACE(input);
        const run_result result = run_program(folder, {input});
        // Both a missing path and a folder give the same text. The existing share name of gone.txt
        // does not change it, which shows that opening the input comes before the look at the
        // output names.
        expect_output(result.output, "split_input_open");
        EXPECT_EQ(result.status, 255);
    }
    EXPECT_EQ(list_folder(folder), (std::vector<std::string>{"folder", "gone.txt-s3.dat"}));
}

TEST_F(EndToEnd, EmptyInputGivesMembersOfTrailerOnly)
{
    write_file(at("empty"), "");
    const run_result result = run_program(folder, {"empty"}, "vastrel5.exe");
    expect_output(result.output, "split_empty_five");
    const auto set = members("empty");
    ASSERT_EQ(set.size(), 5U);
    // The explicit length is needed because the first byte is zero and would end the literal at
    // once. With no data the sum is 0 and the XOR keeps its starting value 0x55.
    for (const auto& member : set)
        EXPECT_EQ(member, std::string("\x00\x55", 2));
}

TEST_F(EndToEnd, OneByteInputCarriesItsChecksumsInEveryTrailer)
{
    write_file(at("one"), "\x41");
    run_program(folder, {"one"}, "vastrel3.exe");
    const auto set = members("one");
    ASSERT_EQ(set.size(), 3U);
    // For a single byte the sum is the byte itself, 0x41, and the second checksum is 0x55 ^ 0x41 =
    // 0x14.
    for (const auto& member : set)
        EXPECT_EQ(member.substr(1), "\x41\x14");
    EXPECT_EQ(xor_of_members(set), "\x41");
}

TEST_F(Console, KilobyteSplitShowsItsUnitAndEveryPercent)
{
    write_file(at("kilo"), pseudo_random_bytes(1024, 1));
    const run_result result = run_program(folder, {"kilo"}, "vastrel3.exe");
    expect_output(result.output, "split_kilobyte_three");
    EXPECT_EQ(xor_of_members(members("kilo")), read_file(at("kilo")));
}

// A hand-made member: the data XOR a pad, then the given trailer.
std::string member_of(const std::string& data, const std::string& pad, const std::string& trailer)
{
    std::string bytes = data;
    // The pad must be at least as long as the data. XOR undoes itself, so a second member holding
    // the bare pad brings the data back.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ pad[i]);
    return bytes + trailer;
}

TEST_F(EndToEnd, RestoresEverySplitFromAnyMember)
{
    // One byte below, at and above 524288, and then six times that size plus 7, so that the last
    // piece is a short one. Size 0 leaves members with nothing but a trailer.
    const std::size_t sizes[] = {0, 1, 524287, 524288, 524289, 3 * 1024 * 1024 + 7};  // around restore blocks
    for (const int n : {2, 3, 9}) {
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(testing::Message() << n << " shares, " << size << " bytes");
            const std::string data = pseudo_random_bytes(size, static_cast<unsigned>(size + n));
            write_file(at("source"), data);
            const std::string invocation_name = "vastrel" + std::to_string(n) + ".exe";
            ASSERT_EQ(run_program(folder, {"source"}, invocation_name).status, 0);
            const auto names = share_names("source");
            ASSERT_EQ(names.size(), static_cast<std::size_t>(n));
            // The source has to leave its name, since a restore refuses to run while anything
            // stands there.
            std::filesystem::rename(at("source"), at("original"));

            // The size picks which member is dropped: with three members, sizes 524287, 524288 and
            // 524289 give indexes 1, 2 and 0. No invocation name is passed, so the count of three
            // or nine must come from the members on disk.
            const run_result result = run_program(folder, {names[size % names.size()]});
            EXPECT_EQ(result.status, 0);
            EXPECT_NE(result.output.find("Restore from " + std::to_string(n) + " files.\n\n"), std::string::npos);
            EXPECT_NE(result.output.find("  Restore file completed.  "), std::string::npos);
            // A plain truth check, so that a failure does not print megabytes of binary data.
            EXPECT_TRUE(read_file(at("source")) == data);
            empty_folder();
        }
    }
}

TEST_F(EndToEnd, RestoreOfTheWorkedExampleShowsItsVerdicts)
{
    write_file(at("abc"), "abc");
    run_program(folder, {"abc"});
    std::filesystem::remove(at("abc"));
    run_result result = run_program(folder, {share_names("abc").back()});
    expect_output(result.output, "restore_abc");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(at("abc")), "abc");

    // The restored file now exists: a second drop refuses to overwrite it.
    const auto before = list_folder(folder);
    // The other end of the name list is dropped this time, so the refusal does not hang on which
    // member was given.
    result = run_program(folder, {share_names("abc").front()});
    expect_output(result.output, "restore_output_exists");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), before);
    EXPECT_EQ(read_file(at("abc")), "abc");
}

TEST_F(EndToEnd, RestoreTakesMembersInDigitOrderAndNeverDigitZero)
{
    // The second member's trailer with one byte wrong, either one: each
    // byte alone decides the verdict, and a set whose data was changed in
    // a way only one checksum sees is never passed as restored.
    struct trailer_case {
        const char* trailer;
        const char* expectation;
    };
    // The right trailer for "abc" is 0x26 0x35. The first case has the sum off by one and the
    // second has the XOR off by one, with the other byte left right.
    const trailer_case cases[] = {
        {"\x27\x35", "restore_first_trailer_wrong"},
        {"\x26\x34", "restore_second_trailer_wrong"},
    };
    const std::string pad = "\x13\x57\x9b";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectation);
        // The dropped name only supplies the base "abc". If this entry were taken as a member, its
        // different size would lead to a refusal and not to a checksum verdict.
        write_file(at("abc-s0.dat"), "never read, and of another size");
        write_file(at("abc-s2.dat"), member_of("abc", pad, "\x26\x35"));
        // The pad alone is the second member's data, so the XOR with the first member still gives
        // "abc" and only the trailer is wrong.
        write_file(at("abc-s7.dat"), pad + c.trailer);
        const run_result result = run_program(folder, {"abc-s0.dat"});
        expect_output(result.output, c.expectation);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(read_file(at("abc")), "abc");  // a failed verdict leaves the file on disk
        empty_folder();
    }
}

TEST_F(EndToEnd, RestoreOfAnEmptySourceCreatesAnEmptyFile)
{
    write_file(at("empty"), "");
    run_program(folder, {"empty"});
    std::filesystem::remove(at("empty"));
    const run_result result = run_program(folder, {share_names("empty").front()});
    expect_output(result.output, "restore_empty");
    EXPECT_EQ(result.status, 0);
    // An empty source must come back as a file of zero bytes, not as no file, so existence is
    // checked as well as content.
    EXPECT_TRUE(exists(at("empty")));
    EXPECT_EQ(read_file(at("empty")), "");
}

TEST_F(EndToEnd, RestoreRefusesAnyEntryAtTheBaseName)
{
    write_file(at("abc"), "abc");
    // One split serves all three kinds, so each refused restore must also leave the members as
    // they are.
    run_program(folder, {"abc"});
    std::filesystem::remove(at("abc"));
    for (const char* kind : {"file", "folder", "dangling link"}) {
        SCOPED_TRACE(kind);
        const std::string k = kind;
        if (!runner.empty() && k == "dangling link")
            continue;  // the runner sees through POSIX links; Windows links are its own
        if (k == "file")
            write_file(at("abc"), "mine");
        else if (k == "folder")
            std::filesystem::create_directory(at("abc"));
        else
            std::filesystem::create_symlink("elsewhere", at("abc"));
        const run_result result = run_program(folder, {share_names("abc").front()});
        expect_output(result.output, "restore_output_exists");
        EXPECT_EQ(result.status, 255);
        if (k == "file") {
            EXPECT_EQ(read_file(at("abc")), "mine");
        }
        // Writing through the dangling link would create its target, and this check would catch
        // that.
        EXPECT_FALSE(exists(at("elsewhere")));
        std::filesystem::remove(at("abc"));
    }
}

TEST_F(EndToEnd, RestoreRefusesSetsItCannotRebuild)
{
    struct refusal_case {
        const char* name;
        std::vector<std::pair<char, std::size_t>> members;  // digit and size
        const char* expectation;
    };
    // Sizes are judged against the first member: 12, 13, 12 has one that differs, while 13, 12, 12
    // has two. One byte is too small because a member has at least its two trailer bytes. The
    // content does not matter, as these refusals rest on count and size.
    const refusal_case cases[] = {
        {"lone member", {{'4', 5}}, "restore_lone_share"},
        {"no member", {}, "restore_no_shares"},
        {"second size differs", {{'1', 12}, {'2', 13}, {'3', 12}}, "restore_second_size_differs"},
        {"first size differs", {{'1', 13}, {'2', 12}, {'3', 12}}, "restore_two_sizes_differ"},
        {"one byte each", {{'3', 1}, {'8', 1}}, "restore_too_small"},
        {"nothing in either", {{'3', 0}, {'8', 0}}, "restore_too_small_empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [digit, size] : c.members)
            write_file(at(std::string("x-s") + digit + ".dat"), std::string(size, 'm'));
        const auto before = list_folder(folder);
        // The dropped path is the same in each case and exists only in the first, so a restore
        // request need not name a file that is there.
        const run_result result = run_program(folder, {"x-s4.dat"});
        expect_output(result.output, c.expectation);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(list_folder(folder), before);
        empty_folder();
    }
}

// Splits the pieces of a pty's output at the colour escapes.
std::vector<std::pair<std::string, std::string>> colour_runs(const std::string& output)
{
    std::vector<std::pair<std::string, std::string>> runs;
    std::size_t position = 0;
    while (position < output.size()) {
        // An escape must end in m, as the colour sequences kept by colours_and_text do. It opens a
        // new run with empty text, so two escapes in a row leave a run without text:
        // "\x1b[93;40mHi\x1b[97;40m" gives one run holding "Hi" and one holding nothing.
        if (output[position] == '\x1b') {
            const std::size_t end = output.find('m', position);
            runs.emplace_back(output.substr(position, end + 1 - position), "");
            position = end + 1;
        } else {
            // When no escape follows, find returns npos, the largest value, and the minimum turns
            // it into the end of the output.
            const std::size_t end = std::min(output.find('\x1b', position), output.size());
            // Text ahead of the first escape gets a run with an empty colour, so that it is not
            // lost.
            if (runs.empty())
                runs.emplace_back("", "");
            runs.back().second += output.substr(position, end - position);
            position = end;
        }
    }
    return runs;
}

// Drops the terminal control sequences that are not colours.
std::string colours_and_text(const std::string& output)
{
    std::string kept;
    for (std::size_t i = 0; i < output.size();) {
        if (output.compare(i, 2, "\x1b[") == 0) {
            std::size_t end = i + 2;
            // The first letter ends the sequence: "\x1b[93m" is kept whole and "\x1b[2J" is
            // dropped.
            while (end < output.size() && !std::isalpha(static_cast<unsigned char>(output[end])))
                ++end;
            if (end < output.size() && output[end] == 'm')
                kept += output.substr(i, end + 1 - i);
            // A sequence cut off by the end of the output puts i one past the size, which still
            // ends the loop.
            i = end + 1;
        } else {
            kept += output[i++];
        }
    }
    return kept;
}

TEST_F(Console, TerminalShowsEachTextInItsColour)
{
    const std::string output = colours_and_text(run_in_terminal(folder, {}));
    const std::string golden = expected_utf8("no_arguments");
    if (!runner.empty()) {
        // The console's attributes reach the terminal as the runner renders
        // them; the Japanese text arrives as characters, not code page bytes.
        const std::size_t banner = output.find("\x1b[93m");
        const std::size_t error = output.find("\x1b[41m", banner);
        ASSERT_NE(banner, std::string::npos) << output;
        ASSERT_NE(error, std::string::npos);
        EXPECT_LT(output.find("Vastrel2 Version 0.90", banner), error);
        EXPECT_GT(output.find("?ERROR - No filename was specified."), error);
        EXPECT_NE(output.find("?ERROR - ファイル名が指定されていません."), std::string::npos);
        return;
    }
    const auto runs = colour_runs(output);
    ASSERT_EQ(runs.size(), 5U) << output;
    const std::string banner = expected_banner_utf8();
    EXPECT_EQ(runs[0], std::make_pair(std::string("\x1b[93;40m"), banner));
    EXPECT_EQ(runs[1], std::make_pair(std::string("\x1b[97;40m"), std::string()));
    EXPECT_EQ(runs[2].first, "\x1b[97;41m");
    EXPECT_EQ(runs[3].first, "\x1b[97;41m");
    EXPECT_EQ(runs[2].second.substr(0, 106), std::string(105, ' ') + "\n");
    EXPECT_EQ(runs[4].first, "\x1b[97;40m");
    EXPECT_EQ(runs[4].second.substr(0, 6), "\n\nHit ");
    std::string text;
    for (const auto& run : runs)
        text += run.second;
    EXPECT_EQ(text, golden);
}

// A POSIX terminal.
class PosixTerminal : public PosixTest {};

TEST_F(PosixTerminal, KeysPressedDuringTheRunDoNotEndTheClosingWait)
{
    // 8 MiB keeps the split busy long enough for the early key to arrive while it is still
    // working.
    write_file(at("input"), pseudo_random_bytes(8 << 20, 11));
    EXPECT_TRUE(waits_after_early_key(folder, {"input"}));
    EXPECT_EQ(xor_of_members(members("input")), read_file(at("input")));
}

// On POSIX the shell expands patterns.
class WindowsStartUp : public WindowsTest {};

TEST_F(WindowsStartUp, WildcardArgumentsAreExpandedByTheStartUp)
{
    write_file(at("a.txt"), "abc");
    write_file(at("b.txt"), "xyz");
    // The pattern matches both files, so the program sees two arguments and refuses them as it
    // would two typed names.
    run_result result = run_program(folder, {"*.txt"});
    expect_output(result.output, "two_arguments");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), (std::vector<std::string>{"a.txt", "b.txt"}));

    // Now the pattern matches a.txt alone, so the expansion yields one argument and the split goes
    // ahead under the real file name.
    result = run_program(folder, {"a*.txt"});
    expect_output(result.output, "split_abc_two");
    EXPECT_EQ(xor_of_members(members("a.txt")), "abc");
}

}  // namespace
