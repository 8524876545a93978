/*
 * Runs the fault program for the end-to-end tests and finds lines in the log it leaves. A test
 * picks a route, joins its refusals with its own faults, and hands both to the run, which passes
 * them on in environment variables. The searches return the number of lines when nothing matches,
 * so callers compare the result with that size before indexing.
 */
#include "seam_fixtures.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

void SeamTest::SetUp()
{
    FaultTest::SetUp();
    // A skip in the base set-up returns only from that function, so it has to be tested for here.
    if (::testing::Test::IsSkipped())
        return;
    if (seam_program.empty())
        GTEST_SKIP() << "no fault program given (--seam-program)";
}

void SeamTest::TearDown()
{
    std::remove(log_path().c_str());
    FaultTest::TearDown();
}

run_result SeamTest::run_with_seam(const std::string& where, const std::vector<std::string>& args,
                                   const std::string& faults, const std::string& log)
{
    // Lines left by an earlier run could otherwise be taken for this one's.
    if (!log.empty())
        std::remove(log.c_str());
    if (!runner.empty())
        program_copy("vastrel2.exe", seam_program);  // made here, not in the child
    const auto run = [&]() {
        return run_prepared(where, args, [&]() {
            // Wine hands the Windows program the environment as it is.
            setenv("VASTREL2_SEAM_FAULTS", faults.c_str(), 1);
            if (log.empty())
                unsetenv("VASTREL2_SEAM_LOG");
            else
                setenv("VASTREL2_SEAM_LOG", path_for_program(log).c_str(), 1);
        }, seam_program);
    };
    run_result result = run();
    // As run_program: status 1 with no output is Wine failing before the
    // program started; such a run did nothing, and is made once more.
    if (!runner.empty() && result.status == 1 && result.output.empty()) {
        (void)!std::system("wineserver -p </dev/null >/dev/null 2>&1");
        if (!log.empty())
            std::remove(log.c_str());
        result = run();
    }
    return result;
}

std::size_t first_line_starting(const std::vector<std::string>& lines, const std::string& start, std::size_t from)
{
    // Searching backwards from position 0 can match only at the start of the line.
    for (std::size_t k = from; k < lines.size(); ++k)
        if (lines[k].rfind(start, 0) == 0)
            return k;
    return lines.size();
}

std::string on_route(const seam_route& route, const std::string& faults)
{
    const std::string refusals = route.faults;
    // The comma goes only between two non-empty lists: a route without refusals and "fsync:1:EIO"
    // give "fsync:1:EIO".
    if (refusals.empty() || faults.empty())
        return refusals + faults;
    return refusals + "," + faults;
}

std::vector<seam_route> SeamTest::routes() const
{
    if (!runner.empty())
        return {windows_seam_route};
    return std::vector<seam_route>(std::begin(posix_seam_routes), std::end(posix_seam_routes));
}

std::string created_name(const std::string& line)
{
    const std::size_t start = std::string("create ").size();
    // "create a.partial 80" has its second space at 16, so 16 - 7 takes the nine characters
    // "a.partial". Without a second space, npos less the start is still long enough to take the
    // rest.
    return line.substr(start, line.find(' ', start) - start);
}

std::size_t created_line(const std::vector<std::string>& lines, const std::string& name)
{
    // Whole names are compared, since "source" is also the beginning of its members' names.
    for (std::size_t k = 0; k < lines.size(); ++k)
        if (lines[k].starts_with("create ") && created_name(lines[k]) == name)
            return k;
    return lines.size();
}
