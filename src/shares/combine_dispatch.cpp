// The one place that chooses the byte kernels: among the sets the build
// holds, the widest that the processor the program runs on can run, as the
// description read from the processor says (the tests give the choice
// descriptions of other processors). CMake gives this file
// VASTREL2_HAVE_<SET> for each vector kernel file it builds
// (cmake/vector_kernels.cmake); a set the build holds but the processor
// lacks the instructions for is listed, and never run.
#include <iterator>

#include "shares/combine_kernels.h"

namespace {

struct kernel_row {
    const kernel_set& (*set)();
    bool (*runs_on)(const processor_extensions& processor);
};

// Narrowest first: the choice is the last row that the processor runs. A
// wider kernel file is one more row, under the definition that says the
// build holds it.
constexpr kernel_row rows[] = {
    {portable_kernels, [](const processor_extensions&) { return true; }},
#if defined(VASTREL2_HAVE_SSE2)
    {sse2_kernels, [](const processor_extensions& processor) { return processor.sse2; }},
#endif
#if defined(VASTREL2_HAVE_AVX2)
    {avx2_kernels, [](const processor_extensions& processor) { return processor.avx2; }},
#endif
};
static_assert(std::size(rows) <= max_kernel_sets);

}  // namespace

processor_extensions processor_extensions_here()
{
    processor_extensions processor;
#if defined(__x86_64__) || defined(__i386__)
    // The features as the processor reports them, read before any is asked.
    __builtin_cpu_init();
    processor.sse2 = __builtin_cpu_supports("sse2") != 0;
    // The answer, from libgcc or compiler-rt, is no where the processor has
    // AVX2 but the system has not enabled its registers (as XGETBV tells),
    // where every AVX instruction faults.
    processor.avx2 = __builtin_cpu_supports("avx2") != 0;
#endif
    return processor;
}

kernel_choice choose_kernels(const processor_extensions& processor)
{
    kernel_choice choice{};
    for (const kernel_row& row : rows) {
        const compiled_kernel_set listed = {&row.set(), row.runs_on(processor)};
        choice.compiled.sets[choice.compiled.count++] = listed;
        if (listed.runs_here)
            choice.chosen = listed.set;
    }
    return choice;
}

namespace {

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
    static const kernel_choice choice = choose_kernels(processor_extensions_here());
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

void xor_into(std::uint8_t* combined, const std::uint8_t* member, std::size_t length)
{
    chosen_kernels().xor_into(combined, member, length);
}

void xor_into_checked(std::uint8_t* combined, const std::uint8_t* member, std::size_t length, checksums& sums)
{
    chosen_kernels().xor_into_checked(combined, member, length, sums);
}
