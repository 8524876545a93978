// The faults of VASTREL2_SEAM_FAULTS, read once and counted as the calls
// come; the paths behind open handles; the log's lines. See seam_faults.h.
#include "seam_faults.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Parses the fault setting into a fixed table at the first decision, then matches calls against
// it. A call comes in through seam_decide or seam_decide_at and goes to decide, which tests name,
// part and offset, counts the match and hands back what the caller is to act out; no fault is
// carried out here. A separate slot table ties open handles to paths: seam_remember fills a slot,
// seam_forget frees it, and lookups in between answer from it. Logging is independent of both and
// stays off unless its own variable is set. Counters and slot keys are atomic because calls may
// come from several threads.
struct named_error {
    const char* name;
    long long value;
};

// Windows's codes by number, so that this file needs no Windows header;
// the errno names as this system's C library numbers them.
constexpr named_error named_errors[] = {
    {"ERROR_FILE_NOT_FOUND", 2},
    {"ERROR_ACCESS_DENIED", 5},
    {"ERROR_INVALID_HANDLE", 6},
    {"ERROR_NOT_ENOUGH_MEMORY", 8},
    {"ERROR_OUTOFMEMORY", 14},
    {"ERROR_GEN_FAILURE", 31},
    {"ERROR_SHARING_VIOLATION", 32},
    {"ERROR_LOCK_VIOLATION", 33},
    {"ERROR_HANDLE_EOF", 38},
    {"ERROR_NOT_SUPPORTED", 50},
    {"ERROR_FILE_EXISTS", 80},
    {"ERROR_INVALID_PARAMETER", 87},
    {"ERROR_DISK_FULL", 112},
    {"ERROR_MOD_NOT_FOUND", 126},
    {"ERROR_PROC_NOT_FOUND", 127},
    {"ERROR_ALREADY_EXISTS", 183},
    {"ERROR_IO_DEVICE", 1117},
    {"EIO", EIO},
    {"ENOSPC", ENOSPC},
    {"EACCES", EACCES},
    {"EEXIST", EEXIST},
    {"ENOMEM", ENOMEM},
    {"EAGAIN", EAGAIN},
    {"EINVAL", EINVAL},
    {"EPERM", EPERM},
    {"ENOENT", ENOENT},
    {"EBADF", EBADF},
    {"EINTR", EINTR},
    {"ENOSYS", ENOSYS},
    {"ENOTTY", ENOTTY},
#if defined(EOPNOTSUPP)
    {"EOPNOTSUPP", EOPNOTSUPP},
#endif
#if defined(EXDEV)
    {"EXDEV", EXDEV},
#endif
#if defined(EDQUOT)
    {"EDQUOT", EDQUOT},
#endif
};

constexpr int most_faults = 16;

// One parsed entry of the form call@part>offset:nth+:error, where the part, the offset and the '+'
// may be left out. An empty part matches whatever the path. All but `calls` stays fixed once the
// setting has been read.
struct fault {
    char call[64] = "";
    char part[256] = "";
    // Counted from 1 over the calls that match this fault, not over all calls of that name.
    long long nth = 0;
    bool and_later = false;
    seam_action action = seam_action::fail;
    long long error = 0;
    char error_text[32] = "";
    char target[256] = "";  // appear=<target>
    long long from_offset = -1;  // ><offset>: -1 when none
    long long amount = 0;        // size=<delta>
    // Atomic so that two threads matching the same fault get different numbers and just one of
    // them is the nth.
    std::atomic<long long> calls{0};
};

struct setting {
    fault faults[most_faults];
    int count = 0;
    bool valid = true;
};

// Copies up to `stop` (or the end) into `out`; where it stopped.
const char* take_until(const char* text, char stop, char* out, std::size_t size, bool* fits)
{
    // A comma ends the field whatever `stop` is, since it separates faults; so no part or target
    // can contain one. When the text does not fit, `out` is left as it was and the caller must
    // give up.
    std::size_t length = 0;
    while (text[length] != '\0' && text[length] != stop && text[length] != ',')
        ++length;
    *fits = length < size;
    if (*fits) {
        std::memcpy(out, text, length);
        out[length] = '\0';
    }
    return text + length;
}

// Sets the action and its argument from the last field of a fault. The words are tried first, then
// the error names, then a plain number; names and numbers leave the action at its default, fail.
// False means the whole setting is refused.
bool read_error(const char* text, fault* f)
{
    // Kept only for the log line, so cutting it at 31 characters does not change what the fault
    // does.
    std::snprintf(f->error_text, sizeof f->error_text, "%.31s", text);
    if (std::strcmp(text, "appear") == 0) {
        f->action = seam_action::appear;
        return true;
    }
    if (std::strcmp(text, "marked") == 0) {
        f->action = seam_action::marked;
        return true;
    }
    if (std::strcmp(text, "intrude") == 0) {
        f->action = seam_action::intrude;
        return true;
    }
    if (std::strcmp(text, "flip") == 0 || std::strcmp(text, "end") == 0) {
        f->action = text[0] == 'f' ? seam_action::flip : seam_action::end;
        return true;
    }
    if (std::strncmp(text, "appear=", 7) == 0 && text[7] != '\0') {
        f->action = seam_action::appear_named;
        std::snprintf(f->target, sizeof f->target, "%.255s", text + 7);
        // The copy is cut at 255 characters, so a longer target is refused here instead of naming
        // a different file.
        return std::strlen(text + 7) < sizeof f->target;
    }
    if (std::strncmp(text, "swap=", 5) == 0 && text[5] != '\0') {
        f->action = seam_action::swap;
        std::snprintf(f->target, sizeof f->target, "%.255s", text + 5);
        return std::strlen(text + 5) < sizeof f->target;
    }
    if (std::strncmp(text, "size=", 5) == 0) {
        f->action = seam_action::size_off;
        char* end = nullptr;
        f->amount = std::strtoll(text + 5, &end, 10);
        // At least one digit is needed and nothing may follow it. The amount may be negative here,
        // unlike that of slow= below.
        return end != text + 5 && *end == '\0';
    }
    if (std::strcmp(text, "hold") == 0) {
        f->action = seam_action::hold;
        return true;
    }
    if (std::strncmp(text, "slow=", 5) == 0) {
        f->action = seam_action::slow;
        char* end = nullptr;
        f->amount = std::strtoll(text + 5, &end, 10);
        return end != text + 5 && *end == '\0' && f->amount >= 0;
    }
    if (std::strcmp(text, "rewrite") == 0) {
        f->action = seam_action::rewrite;
        return true;
    }
    if (std::strcmp(text, "sibling") == 0) {
        f->action = seam_action::sibling;
        return true;
    }
    for (const named_error& known : named_errors)
        if (std::strcmp(text, known.name) == 0) {
            f->error = known.value;
            return true;
        }
    char* end = nullptr;
    // Base 0 takes decimal, 0x and octal forms, so 32 and 0x20 are the same error.
    f->error = std::strtoll(text, &end, 0);
    return end != text && *end == '\0';
}

// Takes a `><offset>` off the end of `text`; false when one is there and
// cannot be read.
bool take_offset(char* text, fault* f)
{
    char* mark = std::strchr(text, '>');
    if (mark == nullptr)
        return true;
    char* end = nullptr;
    // The number is read before the '>' is overwritten, and the cut leaves the bare name in
    // `text`: `source>100` becomes `source` with from_offset 100.
    f->from_offset = std::strtoll(mark + 1, &end, 10);
    *mark = '\0';
    return end != mark + 1 && *end == '\0' && f->from_offset >= 0;
}

// One fault, from `text` up to the next ',' or the end; where it ended, or
// nullptr when it cannot be read.
const char* read_fault(const char* text, fault* f)
{
    bool fits = false;
    text = take_until(text, '@', f->call, sizeof f->call, &fits);
    if (!fits)
        return nullptr;
    // take_until stops at '@' or ':', whichever comes first.
    const char* colon = std::strchr(f->call, ':');
    if (colon != nullptr) {
        // Without an '@' the first field has swallowed the rest of the fault. For `sync:2:EIO` the
        // call holds all ten characters and `colon` points at `:2:EIO`, so stepping back six puts
        // `text` on the first colon, and the call is cut to `sync`.
        text -= std::strlen(colon);
        f->call[colon - f->call] = '\0';
    }
    if (*text == '@') {
        text = take_until(text + 1, ':', f->part, sizeof f->part, &fits);
        if (!fits)
            return nullptr;
    }
    // The offset stands at the end of whichever name came last before the colon: the part if there
    // is one, else the call.
    if (!take_offset(f->part[0] != '\0' ? f->part : f->call, f))
        return nullptr;
    // An unknown name is refused here, since a fault that could never match would let a test pass
    // without its fault.
    if (*text != ':' || !(seam_call_known(f->call) || seam_step_known(f->call)))
        return nullptr;
    char* end = nullptr;
    f->nth = std::strtoll(text + 1, &end, 10);
    if (end == text + 1 || f->nth < 1)
        return nullptr;
    text = end;
    if (*text == '+') {
        f->and_later = true;
        ++text;
    }
    if (*text != ':')
        return nullptr;
    // Roomier than a target needs: `appear=` and 255 characters take 262, so read_error gets to
    // judge the length.
    char error[300];
    text = take_until(text + 1, ',', error, sizeof error, &fits);
    if (!fits || !read_error(error, f))
        return nullptr;
    return text;
}

// A null or empty text is a valid setting with no faults. Reading stops at the first mistake, and
// `count` covers only the faults read whole.
void read_setting(const char* text, setting* s)
{
    while (text != nullptr && *text != '\0') {
        if (s->count == most_faults) {
            s->valid = false;
            return;
        }
        text = read_fault(text, &s->faults[s->count]);
        if (text == nullptr) {
            s->valid = false;
            return;
        }
        ++s->count;
        // A comma begins another fault: one that ends the setting leaves
        // an empty one, which is a mistake.
        if (*text == ',' && *++text == '\0')
            s->valid = false;
    }
}

setting& the_setting()
{
    // The static's initialiser runs once even if several threads arrive together, and later
    // changes to the variable are not seen. The setting is filled in place and passed by pointer
    // because its atomic counters cannot be copied.
    static setting* const read = []() {
        static setting s;
        read_setting(std::getenv("VASTREL2_SEAM_FAULTS"), &s);
        return &s;
    }();
    if (!read->valid) {
        std::fputs("vastrel2-faults: VASTREL2_SEAM_FAULTS cannot be read\n", stderr);
        // Ends the process at once, without exit handlers, so that a mistyped setting cannot look
        // like a run in which no fault was due.
        std::_Exit(97);
    }
    return *read;
}

// Whether `name` is what `pattern` says, where each '*' stands for any run
// of characters, none included.
bool glob_matches(const char* pattern, const char* name)
{
    if (*pattern == '\0')
        return *name == '\0';
    // The star first stands for nothing, then takes one more character and tries again.
    // `source-s*` against `source-s1.dat` matches once the star has taken `1.dat`.
    if (*pattern == '*')
        return glob_matches(pattern + 1, name) || (*name != '\0' && glob_matches(pattern, name + 1));
    return *pattern == *name && glob_matches(pattern + 1, name + 1);
}

// Another program's doing just before the call: it never fails the call,
// and a fault that fails it may come with it.
bool acts_before(seam_action action)
{
    return action == seam_action::appear_named || action == seam_action::sibling || action == seam_action::swap ||
           action == seam_action::hold || action == seam_action::slow;
}

// A part names a file by its whole name (the last part of its path), so
// that `source` is the input and not `source-s1.dat`; `source-s*` is every
// member, `*.partial` the hidden file.
bool on_part(const fault& f, const char* path, const char* other)
{
    if (f.part[0] == '\0')
        return true;
    // Either name will do, so a call with two paths matches by its source or its target. `path`
    // must not be null once a part is given; `other` may be.
    return glob_matches(f.part, seam_name(path)) || (other != nullptr && glob_matches(f.part, seam_name(other)));
}

constexpr int most_handles = 128;
constexpr std::size_t longest_path = 1024;

// A slot is free while its key is 0, being filled while it is -1; else it
// holds the handle plus one.
struct handle_slot {
    // Storing the handle plus one lets handle 0 be kept as 1, distinct from a free slot.
    std::atomic<std::intptr_t> key{0};
    char path[longest_path] = "";
    char first[longest_path] = "";  // the path it was opened on
    bool folder = false;
    bool quiet = false;
};

handle_slot* handle_slots()
{
    static handle_slot slots[most_handles];
    return slots;
}

// Finds the lowest slot holding the handle, or nullptr. The acquire load pairs with the release
// store in seam_remember, so a key that is seen comes with its path and flags filled in.
handle_slot* slot_of(std::intptr_t handle)
{
    handle_slot* slots = handle_slots();
    for (int k = 0; k < most_handles; ++k)
        if (slots[k].key.load(std::memory_order_acquire) == handle + 1)
            return &slots[k];
    return nullptr;
}

void copy_path(char* to, const char* from)
{
    std::snprintf(to, longest_path, "%s", from);
}

}  // namespace

namespace {

// Whether a fault at an offset counts the read or write of `length` bytes
// at `offset` (-1: a call that is neither); one that starts before the
// offset is left room up to it instead.
bool reaches(const fault& f, long long offset, long long length, seam_decision* decision)
{
    if (f.from_offset < 0)
        return true;
    // A range that ends exactly at the offset does not touch it: with from_offset 100, 50 bytes at
    // 50 are not counted.
    if (offset < 0 || offset + length <= f.from_offset)
        return false;
    if (offset < f.from_offset && f.action == seam_action::fail) {
        // With from_offset 100, a call for 80 bytes at 60 gets room 40 and is not counted, so the
        // fault keeps its turn for a call that starts at the offset. The smallest room wins when
        // several faults cut the same call; a negative room means none is set yet.
        const long long room = f.from_offset - offset;
        if (decision->room < 0 || room < decision->room)
            decision->room = room;
        return false;
    }
    return true;
}

// Goes through the whole table even after a fault is chosen, so that later faults go on counting.
// At most one act before the call and one action for the call itself are chosen, the earlier in
// the setting winning.
seam_decision decide(const char* call, const char* path, const char* other, long long offset, long long length)
{
    setting& s = the_setting();
    seam_decision decision;
    for (int k = 0; k < s.count; ++k) {
        fault& f = s.faults[k];
        // The order matters: reaches may write room into the decision, so it must run only after
        // the name and part have matched.
        if (std::strcmp(f.call, call) != 0 || !on_part(f, path, other) || !reaches(f, offset, length, &decision))
            continue;
        // Counted before it is known whether the fault can be used. One that comes due while its
        // place is taken loses that turn, and gets another only if it has a '+'.
        const long long n = f.calls.fetch_add(1) + 1;
        if (n != f.nth && !(f.and_later && n > f.nth))
            continue;
        if (acts_before(f.action)) {
            if (decision.before != seam_action::none)
                continue;
            decision.before = f.action;
            // Points into the static setting, so it stays valid after the decision is returned.
            decision.before_target = f.target;
            decision.amount = f.amount;
            seam_log("fault %s %lld %s", call, n, f.error_text);
            continue;
        }
        if (decision.action != seam_action::none)
            continue;
        decision.action = f.action;
        decision.error = f.error;
        decision.target = f.target;
        decision.amount = f.amount;
        seam_log("fault %s %lld %s", call, n, f.error_text);
    }
    return decision;
}

}  // namespace

seam_decision seam_decide(const char* call, const char* path, const char* other)
{
    // The offset of -1 means that faults with an offset never count these calls.
    return decide(call, path, other, -1, 0);
}

seam_decision seam_decide_at(const char* call, const char* path, long long offset, long long length)
{
    return decide(call, path, nullptr, offset, length);
}

// Returns a pointer into `path`, not a copy. Both separators count on every system, and a path
// that ends in one gives an empty name.
const char* seam_name(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

const char* seam_log_path()
{
    static const char* const path = std::getenv("VASTREL2_SEAM_LOG");
    // An empty variable is the same as an unset one: nullptr, which turns logging off.
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

void seam_log(const char* format, ...)
{
    if (seam_log_path() == nullptr)
        return;
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    // vsnprintf returns the length the whole text would have had. A text of 2000 is cut to 1022
    // characters; the newline then replaces the terminating zero, making 1023 bytes in all.
    std::size_t size = static_cast<std::size_t>(length) < sizeof line - 1 ? static_cast<std::size_t>(length)
                                                                           : sizeof line - 2;
    line[size++] = '\n';
    // One line at a time: under Wine two threads' appends at once can land
    // at the same offset, and one line would be lost.
    static std::atomic_flag writing = ATOMIC_FLAG_INIT;
    while (writing.test_and_set(std::memory_order_acquire)) {
    }
    // Runs while the flag is held, so it must not call seam_log itself: the thread would spin for
    // ever.
    seam_log_write(line, size);
    writing.clear(std::memory_order_release);
}

// Claims a free slot by swapping its key from 0 to -1, so two threads cannot fill the same one.
// When all 128 are taken the handle is simply not remembered, and lookups treat it as unknown.
void seam_remember(std::intptr_t handle, const char* path, bool folder, bool quiet)
{
    handle_slot* slots = handle_slots();
    for (int k = 0; k < most_handles; ++k) {
        std::intptr_t free_key = 0;
        if (!slots[k].key.compare_exchange_strong(free_key, -1))
            continue;
        copy_path(slots[k].path, path);
        copy_path(slots[k].first, path);
        slots[k].folder = folder;
        slots[k].quiet = quiet;
        // Stored last, because this is what makes the slot visible to lookups.
        slots[k].key.store(handle + 1, std::memory_order_release);
        return;
    }
}

// Belongs with the close of the handle. If a stale slot stayed and the number came back, a lookup
// could find the old path first. An unknown handle is ignored.
void seam_forget(std::intptr_t handle)
{
    if (handle_slot* slot = slot_of(handle))
        slot->key.store(0, std::memory_order_release);
}

// For an unknown handle the path is empty, `folder` false and `quiet` true, and the result is
// false. Either flag pointer may be null.
bool seam_path_of(std::intptr_t handle, char* path, std::size_t size, bool* folder, bool* quiet)
{
    const handle_slot* slot = slot_of(handle);
    std::snprintf(path, size, "%s", slot == nullptr ? "" : slot->path);
    if (folder != nullptr)
        *folder = slot != nullptr && slot->folder;
    if (quiet != nullptr)
        *quiet = slot == nullptr || slot->quiet;
    return slot != nullptr;
}

// Changes only the current path; the one the handle was opened on stays in `first` for
// seam_first_path_of.
void seam_handle_renamed(std::intptr_t handle, const char* to)
{
    if (handle_slot* slot = slot_of(handle))
        copy_path(slot->path, to);
}

void seam_path_renamed(const char* from, const char* to)
{
    handle_slot* slots = handle_slots();
    // Updates each open handle on the file, since several may share a path. The comparison is
    // exact, so another spelling of the same path is not found, and free or half-filled slots are
    // passed over.
    for (int k = 0; k < most_handles; ++k)
        if (slots[k].key.load(std::memory_order_acquire) > 0 && std::strcmp(slots[k].path, from) == 0)
            copy_path(slots[k].path, to);
}

// Swaps the character before `.dat`: `source-s1.dat` with '2' gives `source-s2.dat`. It is false,
// with `out` untouched, when the name has another ending, does not fit, or already has that digit
// and would be its own sibling.
bool seam_sibling_path(const char* path, char digit, char* out, std::size_t size)
{
    const std::size_t length = std::strlen(path);
    if (length < 6 || length >= size || std::strcmp(path + length - 4, ".dat") != 0 || path[length - 5] == digit)
        return false;
    std::memcpy(out, path, length + 1);
    out[length - 5] = digit;
    return true;
}

bool seam_first_path_of(std::intptr_t handle, char* path, std::size_t size)
{
    const handle_slot* slot = slot_of(handle);
    std::snprintf(path, size, "%s", slot == nullptr ? "" : slot->first);
    return slot != nullptr;
}

// Step names that a fault may use besides the seam's calls. One missing from this list makes the
// whole setting unreadable.
bool seam_step_known(const char* name)
{
    static constexpr const char* steps[] = {"create", "open", "sync", "folder-sync", "name", "unlink",
                                            "mark", "unmark", "attributes", "close", "reopen"};
    for (const char* step : steps)
        if (std::strcmp(step, name) == 0)
            return true;
    return false;
}

void seam_log_output(const char* text, std::size_t length)
{
    if (seam_log_path() == nullptr)
        return;
    char line[1000];
    std::size_t size = 0;
    // Newlines become spaces so that one output stays one log line. At most 999 characters are
    // kept, which with `out ` in front still fits the buffer of seam_log.
    for (std::size_t k = 0; k < length && size < sizeof line - 1; ++k)
        line[size++] = text[k] == '\n' ? ' ' : text[k];
    line[size] = '\0';
    seam_log("out %s", line);
}

// Must be called while the memory can still be read. It logs the length and the index of the first
// byte that is not zero, such as `unwiped 64 3`, or a release line when all are zero. With logging
// off nothing is scanned.
void seam_check_released(const void* memory, std::size_t length)
{
    if (seam_log_path() == nullptr || memory == nullptr)
        return;
    const auto* bytes = static_cast<const unsigned char*>(memory);
    for (std::size_t k = 0; k < length; ++k)
        if (bytes[k] != 0) {
            seam_log("unwiped %llu %llu", static_cast<unsigned long long>(length), static_cast<unsigned long long>(k));
            return;
        }
    seam_log("release %llu", static_cast<unsigned long long>(length));
}
