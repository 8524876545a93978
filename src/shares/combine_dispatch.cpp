// The one place that chooses the byte kernels: among the sets the build
// holds, the widest that the processor the program runs on can run. CMake
// gives this file VASTREL2_HAVE_<SET> for each vector kernel file it
// builds (cmake/vector_kernels.cmake); a set the build holds but this
// processor lacks the instructions for is listed, and never run.
#include <iterator>

#include "shares/combine_kernels.h"

namespace {

struct kernel_row {
    const kernel_set& (*set)();
    bool (*runs_here)();  // asked once, after the processor's features are read
};

bool always()
{
    return true;
}

// Narrowest first: the choice is the last row that runs here. A wider
// kernel file is one more row, under the definition that says the build
// holds it.
constexpr kernel_row rows[] = {
    {portable_kernels, always},
#if defined(VASTREL2_HAVE_SSE2)
    {sse2_kernels, [] { return __builtin_cpu_supports("sse2") != 0; }},
#endif
#if defined(VASTREL2_HAVE_AVX2)
    // The answer, from libgcc or compiler-rt, is no where the processor has
    // AVX2 but the system has not enabled its registers (as XGETBV tells),
    // where every AVX instruction faults.
    {avx2_kernels, [] { return __builtin_cpu_supports("avx2") != 0; }},
#endif
};
static_assert(std::size(rows) <= max_kernel_sets);

struct kernel_choice {
    compiled_kernel_sets compiled;
    const kernel_set* chosen;
};

kernel_choice choose()
{
#if defined(__x86_64__) || defined(__i386__)
    // The features as the processor reports them, read before any row asks.
    __builtin_cpu_init();
#endif
    kernel_choice choice{};
    for (const kernel_row& row : rows) {
        const compiled_kernel_set listed = {&row.set(), row.runs_here()};
        choice.compiled.sets[choice.compiled.count++] = listed;
        if (listed.runs_here)
            choice.chosen = listed.set;
    }
    return choice;
}

// The choice is made at the first call and never changes: what a processor
// runs does not change while the program runs. It is kept in a
// function-local static const rather than in a struct that a run owns and
// passes down, for two reasons: the split and the restore reach the
// kernels through combine.h's plain calls and carry no kernel state of
// their own, and the restore's workers call xor_into from several threads,
// which C++ lets initialise a local static once and safely. Being const,
// it is no state that any code could change after.
const kernel_choice& made_choice()
{
    static const kernel_choice choice = choose();
    return choice;
}

}  // namespace

const compiled_kernel_sets& compiled_kernels()
{
    return made_choice().compiled;
}

const kernel_set& chosen_kernels()
{
    return *made_choice().chosen;
}

combine_function combine_kernel(int pad_count)
{
    return chosen_kernels().combine[pad_count];
}

void xor_into(std::uint8_t* combined, const std::uint8_t* member, std::size_t length)
{
    chosen_kernels().xor_into(combined, member, length);
}

void xor_into_checked(std::uint8_t* combined, const std::uint8_t* member, std::size_t length, checksums& sums)
{
    chosen_kernels().xor_into_checked(combined, member, length, sums);
}
