// The platform layer's promises that the rest of the program builds on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/random.h"
#include "test_support.h"

namespace {

class Platform : public temp_folder_test {};

// The calls of a source as the division into calls made them: how many
// calls filled each place of a buffer with guards around it.
struct tallied_calls {
    // Start of the whole buffer, front guard included, so that a pointer's distance from it is an
    // index into `fills`.
    std::uint8_t* first = nullptr;
    std::vector<int> fills;  // by place, the guards included
    std::size_t most = 0;
    std::size_t longest = 0;
    // Counted from 0; the default of -1 matches no call, so every call succeeds.
    int failing_call = -1;
    int calls = 0;
};

constexpr std::size_t tally_guard = 8;

// Stands in for a source: it writes no bytes and only counts the places it was asked to fill.
// `context` must point to a `tallied_calls` whose `fills` covers the whole buffer.
bool tally_call(void* context, std::uint8_t* buffer, std::size_t length)
{
    tallied_calls& tally = *static_cast<tallied_calls*>(context);
    // The failing call is counted too but tallies no places, so a fill that stops at call n leaves
    // `calls` at n + 1.
    if (tally.calls++ == tally.failing_call)
        return false;
    tally.longest = std::max(tally.longest, length);
    for (std::size_t i = 0; i < length; ++i)
        ++tally.fills[static_cast<std::size_t>(buffer - tally.first) + i];
    return true;
}

// A source that fills fewer bytes a call than asked for is called again
// for the rest: every place is filled by exactly one call, whatever the
// length and the size of a call, and nothing around the buffer.
TEST(RandomDraws, EveryPlaceIsFilledByOneCallOfAtMostTheSourcesSize)
{
    // Room for the longest fill, 300 bytes, with a guard on either side.
    std::vector<std::uint8_t> buffer(300 + 2 * tally_guard);
    for (std::size_t length = 0; length <= 300; ++length) {
        // The sizes include 1, values that do not divide most lengths, 299, which leaves a single
        // byte for a second call at length 300, and a source with practically no limit.
        for (const std::size_t most : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64},
                                       std::size_t{255}, std::size_t{256}, std::size_t{299}, SIZE_MAX}) {
            tallied_calls tally;
            tally.first = buffer.data();
            tally.fills.assign(buffer.size(), 0);
            ASSERT_TRUE(fill_in_draws(random_draws{tally_call, &tally, most}, buffer.data() + tally_guard, length));
            const auto where = [&]() { return testing::Message() << length << " bytes, " << most << " a call"; };
            ASSERT_LE(tally.longest, most) << where();
            // Rounds up: 300 bytes at 7 a call take 306 / 7 = 43 calls. The case of one call is
            // split off because adding to `SIZE_MAX` would wrap around. An empty fill must not
            // call the source at all.
            const std::size_t calls = most >= length ? (length == 0 ? 0 : 1) : (length + most - 1) / most;
            ASSERT_EQ(static_cast<std::size_t>(tally.calls), calls) << where();
            for (std::size_t place = 0; place < buffer.size(); ++place) {
                const bool inside = place >= tally_guard && place < tally_guard + length;
                // A 0 inside means a gap, a 2 an overlap between calls, and anything but 0 in a
                // guard a fill outside the requested range.
                ASSERT_EQ(tally.fills[place], inside ? 1 : 0) << where() << ", place " << place;
            }
        }
    }
}

TEST(RandomDraws, AFailedCallFailsTheFillAndNoFurtherCallIsMade)
{
    std::vector<std::uint8_t> buffer(100);
    // 100 bytes at 25 a call take four calls, so each of them, the last included, gets its turn to
    // fail.
    for (int failing = 0; failing < 4; ++failing) {
        tallied_calls tally;
        tally.first = buffer.data();
        tally.fills.assign(buffer.size(), 0);
        tally.failing_call = failing;
        EXPECT_FALSE(fill_in_draws(random_draws{tally_call, &tally, 25}, buffer.data(), buffer.size())) << failing;
        EXPECT_EQ(tally.calls, failing + 1);
    }
}

TEST_F(Platform, ExclusiveCreationRefusesEveryExistingEntry)
{
    write_file(at("file"), "keep");
    write_file(at("target"), "keep");
    std::filesystem::create_directory(at("folder"));
    std::filesystem::create_symlink("target", at("link"));
    std::filesystem::create_symlink("missing", at("dangling"));
    for (const char* name : {"file", "folder", "link", "dangling"}) {
        platform_file file;
        EXPECT_FALSE(create_exclusive(at(name).c_str(), &file)) << name;
        EXPECT_FALSE(is_open(file)) << name;
        // This must hold for the dangling link too, so `path_exists` answers for the entry itself
        // and not for what a link points to.
        EXPECT_TRUE(path_exists(at(name).c_str())) << name;
    }
    EXPECT_EQ(read_file(at("file")), "keep");
    // Creation must not reach through a link: neither emptying the file behind "link" nor making
    // the one that "dangling" points to.
    EXPECT_EQ(read_file(at("target")), "keep");
    EXPECT_FALSE(std::filesystem::exists(at("missing")));

    platform_file fresh;
    ASSERT_TRUE(create_exclusive(at("fresh").c_str(), &fresh));
    EXPECT_TRUE(file_close(&fresh));
    EXPECT_FALSE(is_open(fresh));
    // Closing a file that is already closed succeeds, so cleanup code need not track whether it
    // was closed before.
    EXPECT_TRUE(file_close(&fresh));
    EXPECT_FALSE(path_exists(at("never made").c_str()));
}

TEST_F(Platform, OnlyRegularFilesAreOpenedAndAllElseIsAbsent)
{
    write_file(at("file"), "keep");
    std::filesystem::create_directory(at("folder"));
    std::filesystem::create_symlink("file", at("link"));
    std::filesystem::create_symlink("missing", at("dangling"));
    std::filesystem::create_symlink("/dev/null", at("device"));
    // A plain blocking open of a pipe for reading waits until a writer comes, so this case would
    // hang the test if the open were done that way.
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    write_file(at("plain"), "x");
    // Links are followed, and what they lead to decides. "missing" is never created, and
    // "plain/below" goes through a regular file as if it were a folder, which the system reports
    // with a different error than a missing name; both must come out as `absent`.
    const std::pair<const char*, open_status> cases[] = {
        {"file", open_status::opened},     {"link", open_status::opened},
        {"folder", open_status::absent},   {"missing", open_status::absent},
        {"dangling", open_status::absent}, {"device", open_status::absent},
        {"pipe", open_status::absent},     {"plain/below", open_status::absent},
    };
    for (const auto& [name, status] : cases) {
        platform_file file;
        EXPECT_EQ(open_for_reading(at(name).c_str(), &file), status) << name;
        EXPECT_EQ(is_open(file), status == open_status::opened) << name;
        EXPECT_TRUE(file_close(&file));
    }
}

TEST_F(Platform, ReadsFillTheBufferUntilTheEnd)
{
    // More than one buffer of 65536 bytes but less than two, so the reads below meet a full
    // buffer, a short one of 34464 bytes and an empty one.
    write_file(at("data"), std::string(100000, 'd'));
    platform_file file;
    ASSERT_EQ(open_for_reading(at("data").c_str(), &file), open_status::opened);
    file_identity identity;
    EXPECT_TRUE(file_identity_of(file, &identity));
    EXPECT_EQ(identity.size, 100000U);
    std::string buffer(65536, '\0');
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
    EXPECT_TRUE(file_read_at(file, bytes, buffer.size(), 0, &got));
    EXPECT_EQ(got, 65536U);
    EXPECT_TRUE(file_read_at(file, bytes, buffer.size(), 65536, &got));
    EXPECT_EQ(got, 100000U - 65536U);
    // Reading at the end is a success with 0 bytes, so a caller must look at `got`, not at the
    // result, to learn that the data is over.
    EXPECT_TRUE(file_read_at(file, bytes, buffer.size(), 100000, &got));
    EXPECT_EQ(got, 0U);
    EXPECT_TRUE(file_close(&file));
}

}  // namespace
