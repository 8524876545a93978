// A file written before it has its name: a new file that is written where
// no user takes it for the file it is to become, and given its name only
// once it is whole and on stable storage, never in place of an existing
// entry. Whatever stops a run, the target's name then holds the whole file
// or nothing of this run's; the one exception is an empty claim on a file
// system without hard links, which only a stop that the program cannot see
// (a SIGKILL, a power loss) in the instant of its rename leaves (below).
//
// The states (partial_state), and what moves a file between them; a move
// marked "x" is a failure, and discard_partial takes any state to `none`:
//
//                 create_partial
//   none --+----- Linux: open(O_TMPFILE) in the target's folder --> unnamed
//          +----- POSIX, where that fails: the hidden file, made
//          |      with create_exclusive ---------------------------> hidden
//          `----- Windows: the hidden file, made with CreateFileW,
//                 then marked delete-on-close ---------------------> hidden_marked
//                 (x the marking: refused, left hidden)
//
//                 sync_partial: its data on stable storage; on
//                 Windows also unmarked, so that the read-back's
//                 second handle can open it ---------------------> synced
//                 (x the sync, the unmarking: it stays as it was)
//   synced ------ read back from the medium and compared by the
//                 engine (read_back.h), then partial_read_back ---> read back
//                 (x a read that fails, comes up short or differs:
//                 it stays synced, and discard_partial removes it)
//
//                 publish_partial, of a file read back only:
//   unnamed ----- linkat to the target's name -------------------> named
//   hidden ------ POSIX: renameat2(RENAME_NOREPLACE) (Linux), or
//                 link then unlink of the hidden name, or (no hard
//                 links) the name claimed with an empty file of
//                 its own, then rename over that ------------------> named
//   hidden_marked Windows: unmarked ------------------------------> hidden
//   hidden ------ Windows: FileRenameInfo, ReplaceIfExists=FALSE --> named
//   named ------- POSIX: synced again under its name, folder synced,
//                 closed; Windows: hidden attribute cleared,
//                 flushed again, closed ----------------------------> published
//   named --x---- POSIX: the name taken back ----------------------> unnamed
//
// What each route leaves on disk. "Stop" is any end of the process but a
// power loss: a signal, a closed terminal or console window, a kill; on
// each the system closes the process's files.
//
// Linux, unnamed (O_TMPFILE, named with linkat through /proc/self/fd, or
// with AT_EMPTY_PATH where that link answers ENOENT): taken where the file
// system makes unnamed files and /proc names them. Nothing of it exists
// under any name until linkat, which refuses an existing entry; a stop or a
// power loss before then leaves nothing (the system frees the file when it
// is closed, or when the file system is next mounted). A failed linkat
// leaves nothing.
//
// POSIX, hidden file: `.NAME.<pid>-<n>.partial` beside the target (NAME cut
// short where the whole would not fit a folder entry), mode 0600. A stop or
// a power loss while it is hidden leaves it there, as far as it was
// written: it may be deleted. A failed naming leaves it hidden, for
// discard_partial to remove. It is named by the first of these the file
// system accepts:
// - renameat2 with RENAME_NOREPLACE (Linux): in one step, the hidden name
//   gone as the target's appears;
// - link, then unlink of the hidden name (where renameat2 answers EINVAL,
//   ENOSYS or EOPNOTSUPP, and on other POSIX systems): a stop between the
//   two leaves both names of the whole file; a failed unlink takes the new
//   name back and leaves the file hidden;
// - (FAT, no hard links: link answers EPERM, ENOSYS or EOPNOTSUPP) the name
//   claimed with an empty file made exclusively, then the rename of the
//   hidden file over that claim, if the claim is still the entry under the
//   name: it replaces only this run's own empty file. A failed rename takes
//   the claim back, if it is still this run's; one that another program
//   replaced meanwhile is theirs and stays (the name is then taken). SIGINT,
//   SIGTERM and SIGHUP are blocked from the claim until it is renamed over
//   or taken back, and act once unblocked, so such a stop never leaves the
//   claim; a SIGKILL or a power loss between the two leaves the empty claim
//   under the name and the whole hidden file beside it: delete the empty
//   file and run again (or give the hidden file the name).
//
// A failure of a step that makes a name ends the run; a hidden name is
// made again under the next number only when the one tried is taken (a
// stale file of an earlier run); a hidden file whose mode cannot be set is
// removed at once.
//
// Windows, hidden file: the same name, with FILE_ATTRIBUTE_HIDDEN, marked
// delete-on-close while it is written, so that a stop leaves nothing; only
// a power loss can leave it behind. It is unmarked once its data is
// flushed, before it is read back and renamed (a file marked for deletion
// can be opened by no second handle): a stop while it is read back leaves
// it, hidden and whole as far as the medium kept it. The rename refuses an existing entry; a stop after it and
// before the hidden attribute is cleared leaves the whole file under its
// name, still hidden.
//
// Every route, once named: the file is whole and synced, so a stop leaves
// it under its name as a completed run does; a power loss before the folder
// sync (POSIX) or the last flush (Windows) may lose the new name, never the
// file's data under it. On POSIX the file is synced again under its new
// name before the folder: where the folder sync does nothing (sshfs), that
// is what makes the server keep the naming. A failure after the naming (the
// sync, the folder sync, the close, which NFS and FUSE can fail; on Windows
// the attribute, the flush, the close) takes the name back: on POSIX at
// once, by unlinking it if it still names this file (an entry that replaced
// it is kept); on Windows in discard_partial, which marks the open file
// delete-on-close, or deletes it by name when it cannot.
#pragma once

#include "platform/files.h"

enum class partial_state {
    none,           // nothing of it exists: before create_partial, after discard_partial
    unnamed,        // open, with no name of this run's: gone once closed
    hidden,         // open under its hidden name (on Windows, not marked)
    hidden_marked,  // Windows: open under its hidden name, deleted when closed
    named,          // whole and synced under the target's name, not yet published
    published,      // named, the name made durable, closed: it stays
};

struct partial_file {
    platform_file file;
    const char* path = nullptr;  // the name it is to have; the caller keeps the text
    void* memory = nullptr;      // the platform's own: the hidden name, what naming needs
    partial_state state = partial_state::none;
    bool synced = false;     // sync_partial succeeded: it may be read back
    bool read_back = false;  // partial_read_back: it read back as written, and may be named
};

// Creates the empty file that is to become `path`, for writing in binary
// mode with file_write_at on `partial->file`; on POSIX its mode is 0600
// whatever the umask, where the file system keeps modes. False, with no
// entry left behind, when an entry exists under `path` already, when
// folder_sync_possible says no, or when the file or the memory for its name
// cannot be had (the only heap it takes, given back by discard_partial).
// Either way discard_partial ends it.
bool create_partial(const char* path, partial_file* partial);

// Its data onto stable storage, before it is read back; on Windows it is
// unmarked too (above). False when that failed.
bool sync_partial(partial_file* partial);

// The engine read the synced file back from the medium, and every byte was
// as written: only now may it be named.
void partial_read_back(partial_file* partial);

enum class publish_result { published, name_taken, failed };

// Gives the file its name, once it was synced and read back (`failed`,
// with nothing done, before that), in this order: its data synced onto
// stable storage; the name made without replacing any entry; on POSIX the
// file synced again under it; the folder synced, so that the name survives a power loss (folder_sync; on Windows
// the file flushed once more, with its new name and attributes); the file
// closed. `published` once every step succeeded; `name_taken` when an entry
// appeared under the name meanwhile; `failed` when a sync, the naming or
// the close failed. Unless published, this file leaves nothing under the
// name once discard_partial has ended it (a name it had made is taken back
// before this returns on POSIX, by discard_partial on Windows), and it is
// still there for discard_partial to remove.
publish_result publish_partial(partial_file* partial);

// Ends a partial file and gives back its memory: one that was not published
// is closed and removed, its hidden name included; a published one keeps
// its name. Safe on one that create_partial refused, and once more after.
void discard_partial(partial_file* partial);
