// The platform in memory: each function of runtime/platform_files.h, of
// runtime/interrupts.h and those of runtime/arguments.h the file service
// calls, over a Memory. Each function is on its own: its call counted and
// perhaps failed, then what the system would do.
#include "tests/memory_platform.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "runtime/arguments.h"
#include "runtime/interrupts.h"

namespace edcalc {

namespace testing {

namespace {

// The Memory that functions taking no FileCalls work on. The constructor sets it and the
// destructor puts the former one back, so the functions that read it need a live Memory.
Memory* current = nullptr;

// Indexed by an error less one, so the words must stand in the order of ErrorClass. The assert
// below checks only their count: two swapped entries would still compile and give the wrong
// reason.
constexpr const char* kClassWords[] = {
    "Permission denied",       "Read-only file system", "No space left on device",
    "Disk quota exceeded",     "Device or resource busy", "the file is in use by another process",
    "Invalid cross-device link", "Input/output error",  "No such file or directory",
    "Too many open files",     "Stale file handle",     "File too large",
    "File name too long",      "Invalid argument"};
static_assert(std::size(kClassWords) == kErrorClassCount, "words for each class of error");

constexpr std::uint64_t kDevice = 1;
// Links followed before the chain is taken for a loop, as the kernel does.
constexpr int kMostLinks = 40;

}  // namespace

// One is added so that the first class, whose value is 0, does not turn into 0, which means
// success. errorClass takes the one off again.
SystemError errorOf(ErrorClass what) { return static_cast<SystemError>(what) + 1; }

// Memories nest like a stack. A second one hides the first, which is back in use once the second
// is gone, so they have to be destroyed in the reverse order of their making.
Memory::Memory(Flavour playing) : flavour(playing), previous_(current) {
  current = this;
  addFolder("/", 0755);
}

Memory::~Memory() { current = previous_; }

// Numbers only go up, so a file made after another was deleted does not get its number, and a
// changed file is told from the old one by inode alone.
std::uint64_t Memory::newNode(Node node) {
  const std::uint64_t inode = nextInode++;
  nodes[inode] = std::move(node);
  return inode;
}

// The folder above is neither looked for nor made. Names are whole paths in one flat map, so a
// test adds each folder that mayCreateIn or openFolder will look up.
std::uint64_t Memory::addFolder(const std::string& path, std::uint32_t mode) {
  Node folder;
  folder.type = Node::Type::kFolder;
  folder.mode = mode;
  folder.owner = user;
  folder.links = 1;
  const std::uint64_t inode = newNode(folder);
  names[path] = inode;
  return inode;
}

// The bytes count as allocated but are not taken from freeBytes, which is the room left beside the
// files a test sets up. Deleting the file later adds its room to freeBytes.
std::uint64_t Memory::addFile(const std::string& path, const std::string& bytes, std::uint32_t mode) {
  Node file;
  file.bytes = bytes;
  file.mode = mode;
  file.owner = user;
  file.group = groups.front();
  file.allocated = bytes.size();
  file.links = 1;
  const std::uint64_t inode = newNode(file);
  names[path] = inode;
  return inode;
}

// The text is kept as given and may lead nowhere. It is read only when follow comes upon the link,
// relative to the folder the link is in.
std::uint64_t Memory::addLink(const std::string& path, const std::string& text) {
  Node link;
  link.type = Node::Type::kLink;
  link.bytes = text;
  link.mode = 0777;
  link.links = 1;
  const std::uint64_t inode = newNode(link);
  names[path] = inode;
  return inode;
}

// Number 7 in "/plans" gives "/plans/.edcalc-7.tmp". A live one is marked as its flavour would
// show it: on Linux by a lock of another process, on Windows by a holder that shares neither
// writing nor deleting. removeIfLeftover keeps both.
std::uint64_t Memory::addLeftover(const std::string& folder, std::uint64_t number, bool live, std::uint32_t owner) {
  const std::uint64_t inode = addFile(folder + "/.edcalc-" + std::to_string(number) + ".tmp", "part of a run", 0600);
  Node& file = nodes[inode];
  file.owner = owner;
  file.group = owner;
  if (live && flavour == Flavour::kLinux) file.otherLock = true;
  if (live && flavour == Flavour::kWindows) file.holder = Holder{false, false};
  return inode;
}

void Memory::failAt(const std::string& call, ErrorClass what, int times, int after) {
  failWith(call, errorOf(what), times, after);
}

// Failures for one call queue up in the order given. Here after is the number of calls let
// through, counted from the Memory's first such call and not from this one, and times is how many
// then fail.
void Memory::failWith(const std::string& call, SystemError error, int times, int after) {
  failures[call].push_back({error, after, times});
}

// There is one act for each call name, a later one replacing the former. It runs at each such
// call, so an act meant to happen once must see to that itself.
void Memory::before(const std::string& call, std::function<void(Memory&)> act) { acts[call] = std::move(act); }

Node* Memory::at(const std::string& path) {
  const auto name = names.find(path);
  return name == names.end() ? nullptr : &nodes.at(name->second);
}

std::string Memory::bytesAt(const std::string& path) {
  const Node* node = at(path);
  return node == nullptr ? "" : node->bytes;
}

// Gives full paths, and only those directly in the folder, not those deeper down. The folder's own
// name is left out.
std::vector<std::string> Memory::namesIn(const std::string& folder) const {
  std::vector<std::string> found;
  for (const auto& [name, inode] : names) {
    if (name != folder && folderOf(name) == folder) found.push_back(name);
  }
  return found;
}

// Each platform function passes here under its own name, which is how a test counts, disturbs or
// fails it. With after 1 and times 2, the call numbered 0 succeeds, those numbered 1 and 2 fail,
// and number 3 succeeds again.
SystemError Memory::called(const std::string& call) {
  const int made = counts[call]++;
  // The act comes before the failures are read, so a failure it adds for this same call can take
  // effect at once, and a change it makes is seen by the function that called.
  if (const auto act = acts.find(call); act != acts.end()) act->second(*this);
  // Only the first failure that is due is used up. A second one due at the same call keeps its
  // times for later calls.
  for (Failure& failure : failures[call]) {
    if (made >= failure.after && failure.times > 0) {
      --failure.times;
      return failure.error;
    }
  }
  return 0;
}

void Memory::note(const std::string& step) {
  // Repeats in a row are folded into one step, so a file written in many short pieces shows a
  // single "write" and the expected steps do not depend on mostPerWrite.
  if (steps.empty() || steps.back() != step) steps.push_back(step);
}

// Each open counts on its node, and that count keeps the node alive once its last name is gone.
// Close the handle through close, or the count stays up and the room is not given back.
FileHandle Memory::open(std::uint64_t inode, Open::Kind kind) {
  const FileHandle handle = nextHandle++;
  handles[handle] = Open{kind, inode, 0, false};
  ++nodes.at(inode).opens;
  return handle;
}

void Memory::close(FileHandle handle) {
  const auto found = handles.find(handle);
  // A handle that is not open is passed over. releaseNewFile relies on this when the file has no
  // lock handle or was released before.
  if (found == handles.end()) return;
  const std::uint64_t inode = found->second.inode;
  handles.erase(found);
  Node& node = nodes.at(inode);
  --node.opens;
  // Deletion waits for the last handle. Then each name of the inode goes and links is set to 0,
  // without which collect would keep the node.
  if (node.opens == 0 && node.deleteOnClose) {
    for (auto name = names.begin(); name != names.end();) {
      name = name->second == inode ? names.erase(name) : std::next(name);
    }
    node.links = 0;
  }
  collect(inode);
}

// Takes away the name only. The node stays while another name or an open handle has it, as a
// deleted file does on Linux.
void Memory::unlink(const std::string& name) {
  const auto found = names.find(name);
  if (found == names.end()) return;
  const std::uint64_t inode = found->second;
  names.erase(found);
  --nodes.at(inode).links;
  collect(inode);
}

void Memory::collect(std::uint64_t inode) {
  const auto found = nodes.find(inode);
  // Room comes back only when both the names and the handles are gone. An old file that is still
  // held after the rename therefore still takes up its room.
  if (found == nodes.end() || found->second.links > 0 || found->second.opens > 0) return;
  freeBytes += found->second.allocated;
  nodes.erase(found);
}

bool Memory::mayWrite(const Node& node) const {
  if (user == 0) return true;
  // One class of user decides, and the later ones are not asked. The owner of a file of mode 0464
  // may not write it, though its group may.
  if (node.owner == user) return (node.mode & 0200) != 0;
  if (std::find(groups.begin(), groups.end(), node.group) != groups.end()) return (node.mode & 0020) != 0;
  return (node.mode & 0002) != 0;
}

// The time until is itself outside the hold: with until at 300 the file is held at 299 and free at
// 300. Since pause moves the clock, waiting long enough outlasts a holder.
bool Memory::held(const Node& node) const { return node.holder.has_value() && clock < node.holder->until; }

namespace {

bool playsLinux(const FileCalls& calls) { return calls.memory->flavour == Flavour::kLinux; }

// Where a link's text leads: from the link's own folder when it is relative.
std::string linkTarget(const std::string& link, const std::string& text) {
  if (!text.empty() && text.front() == '/') return text;
  const std::string folder = folderOf(link);
  // A link "/plans/a" with the text "b" leads to "/plans/b". For a link in the root the folder is
  // dropped, so that the result is "/b" and not "//b", which no name would match. Parts such as
  // ".." are not worked out.
  return (folder == "/" ? "" : folder) + "/" + text;
}

// The name at the end of path's links, as the Linux kernel follows them (on
// Windows a link is a name as any other); gives the error of a loop.
SystemError follow(Memory& memory, const std::string& path, std::string* end) {
  *end = path;
  for (int links = 0; memory.flavour == Flavour::kLinux; ++links) {
    const Node* node = memory.at(*end);
    // A missing name ends the walk without an error, with end set to that name. The callers decide
    // what it means: openToRead reports it gone, while openToWrite makes the file there.
    if (node == nullptr || node->type != Node::Type::kLink) return 0;
    // Tested only once another link is found, so a chain of exactly 40 links is followed to its
    // end and a 41st link is the error.
    if (links == kMostLinks) return errorOf(ErrorClass::kOther);
    *end = linkTarget(*end, node->bytes);
  }
  return 0;
}

// Sets only what the node tells. The caller passes fresh facts, since nothing is reset here, and
// fills in holes and runners itself where they matter.
void readFacts(const Memory& memory, std::uint64_t inode, FileFacts* facts) {
  const Node& node = memory.nodes.at(inode);
  facts->exists = true;
  facts->regular = node.type == Node::Type::kFile;
  facts->link = node.type == Node::Type::kLink;
  facts->device = kDevice;
  facts->inode = inode;
  // Windows' files have no owner, group or mode of their own.
  if (memory.flavour == Flavour::kLinux) {
    facts->owner = node.owner;
    facts->group = node.group;
    facts->permissions = node.mode;
  }
  facts->links = node.links;
  facts->allocated = node.allocated;
  facts->size = node.bytes.size();
}

// The open handle, or null for one that is not.
Open* openOf(const FileCalls& calls, FileHandle file) {
  const auto found = calls.memory->handles.find(file);
  return found == calls.memory->handles.end() ? nullptr : &found->second;
}

// The folder a new name in folder may be made in, or the error of why not.
SystemError mayCreateIn(Memory& memory, const std::string& folder) {
  const Node* node = memory.at(folder);
  if (node == nullptr) return errorOf(ErrorClass::kGone);
  // Asked before the permission, so that root, whom mayWrite lets through everywhere, is still
  // refused on a read-only mount.
  if (node->readOnlyMount) return errorOf(ErrorClass::kReadOnly);
  return memory.mayWrite(*node) ? 0 : errorOf(ErrorClass::kPermission);
}

// The Linux rule of chown: root gives any owner, anyone else only its own
// files a group of its own.
bool mayGive(const Memory& memory, const Node& node, std::uint32_t owner, std::uint32_t group) {
  if (memory.user == 0) return true;
  // The group the file already has is allowed too, even if the user is no longer in it. With user
  // 1000 in groups 1000 and 50, a file of its own may go to group 50, but not to owner 0.
  const bool member = std::find(memory.groups.begin(), memory.groups.end(), group) != memory.groups.end();
  return node.owner == memory.user && owner == node.owner && (member || group == node.group);
}

}  // namespace

}  // namespace testing

using testing::errorOf;
using testing::Memory;
using testing::Node;
using testing::Open;

// One object is shared by all callers and pointed at the current Memory at each call. After a new
// Memory is made, call this again, or the calls still lead to the former one.
const FileCalls& systemFileCalls() {
  static FileCalls calls;
  calls.memory = testing::current;
  return calls;
}

std::string systemReason(SystemError error) {
  // The classes take 1 to kErrorClassCount. The further codes below must lie outside that range,
  // or they would be given the words of a class.
  if (error >= 1 && error <= kErrorClassCount) return testing::kClassWords[error - 1];
  if (error == testing::kNotPermitted) return "Operation not permitted";
  if (error == testing::kExists) return "File exists";
  if (error == testing::kUnsupported) return "Operation not supported";
  return "Unknown error " + std::to_string(error);
}

SystemError writeTookNothing() { return errorOf(ErrorClass::kDisk); }

SystemError nameTaken() { return testing::kExists; }

// Undoes errorOf for the class errors. kExists and kUnsupported fall into kOther, so callers tell
// those apart through nameTaken and unnamedUnsupported instead.
ErrorClass errorClass(SystemError error) {
  if (error >= 1 && error <= kErrorClassCount) return static_cast<ErrorClass>(error - 1);
  return error == testing::kNotPermitted ? ErrorClass::kPermission : ErrorClass::kOther;
}

std::uint64_t millisecondsNow() { return testing::current->clock; }

// No real time passes. The call is counted and its act runs, which lets a test change the files
// between two tries, but a failure set for it is dropped, as there is no way to report it.
void pause(unsigned milliseconds) {
  (void)testing::current->called("pause");
  testing::current->clock += milliseconds;
}

std::string_view pathSeparators() { return "/"; }

// A folder opens as well and is told by isFolder, so the caller must look at that before reading.
// The two results are set only on success.
SystemError openToRead(const std::string& path, const FileCalls& calls, FileHandle* file, bool* isFolder) {
  if (const SystemError error = calls.memory->called("openToRead")) return error;
  std::string end;
  if (const SystemError error = testing::follow(*calls.memory, path, &end)) return error;
  const auto name = calls.memory->names.find(end);
  if (name == calls.memory->names.end()) return errorOf(ErrorClass::kGone);
  *isFolder = calls.memory->nodes.at(name->second).type == Node::Type::kFolder;
  *file = calls.memory->open(name->second, Open::Kind::kRead);
  return 0;
}

SystemError readSome(FileHandle file, char* buffer, std::size_t size, const FileCalls& calls, std::size_t* got) {
  if (const SystemError error = calls.memory->called("readSome")) return error;
  Open* open = testing::openOf(calls, file);
  if (open == nullptr) return errorOf(ErrorClass::kOther);
  // The file may have been cut below this handle's offset. string::copy would throw there, so a
  // read at or past the end gives 0 bytes, the sign of the end.
  const std::string& bytes = calls.memory->nodes.at(open->inode).bytes;
  *got = open->offset >= bytes.size() ? 0 : bytes.copy(buffer, size, open->offset);
  open->offset += *got;
  return 0;
}

SystemError inspectTarget(const std::string& path, const FileCalls& calls, Target* target) {
  Memory& memory = *calls.memory;
  target->path = path;
  memory.note("inspect");
  if (const SystemError error = memory.called("inspectTarget")) return error;
  // Plays a path that changes while its links are followed. A value of 2 makes two calls fail as
  // stale, and the third goes through.
  if (memory.changesWhileFollowed > 0) {
    --memory.changesWhileFollowed;
    target->refusal = Target::Refusal::kChanged;
    return errorOf(ErrorClass::kStale);
  }
  // From here on target->path is the file at the end of the links, so a rename onto it replaces
  // that file and leaves the links as they are.
  if (const SystemError error = testing::follow(memory, path, &target->path)) return error;
  const auto name = memory.names.find(target->path);
  // A missing file is a result and not an error. The facts below are then left as the caller
  // passed them, so kind must be read first.
  if (name == memory.names.end()) {
    target->kind = FileKind::kMissing;
    return 0;
  }
  const Node& node = memory.nodes.at(name->second);
  target->kind = node.type == Node::Type::kFolder ? FileKind::kFolder
                 : node.type == Node::Type::kFifo ? FileKind::kOther
                 : node.markedReadOnly            ? FileKind::kReadOnly
                                                  : FileKind::kRegular;
  target->device = testing::kDevice;
  target->inode = name->second;
  target->owner = node.owner;
  target->group = node.group;
  target->permissions = node.mode;
  target->attributes = node.attributes;
  return 0;
}

// Looks at the name itself: a link that leads nowhere is found here as a link, while
// lookUpFollowing finds nothing. In both, a missing name returns 0 with the facts as reset.
SystemError lookUp(const std::string& path, const FileCalls& calls, FileFacts* facts) {
  *facts = FileFacts{};
  if (const SystemError error = calls.memory->called("lookUp")) return error;
  const auto name = calls.memory->names.find(path);
  if (name != calls.memory->names.end()) testing::readFacts(*calls.memory, name->second, facts);
  return 0;
}

SystemError lookUpFollowing(const std::string& path, const FileCalls& calls, FileFacts* facts) {
  *facts = FileFacts{};
  if (const SystemError error = calls.memory->called("lookUpFollowing")) return error;
  std::string end;
  if (const SystemError error = testing::follow(*calls.memory, path, &end)) return error;
  const auto name = calls.memory->names.find(end);
  if (name != calls.memory->names.end()) testing::readFacts(*calls.memory, name->second, facts);
  return 0;
}

// Goes by the handle and not by a name, so it also works for a file that has no name yet or has
// lost it. Holes are reported only when asked for.
SystemError factsOf(FileHandle file, const FileCalls& calls, FileFacts* facts, bool holes) {
  *facts = FileFacts{};
  if (const SystemError error = calls.memory->called("factsOf")) return error;
  const Open* open = testing::openOf(calls, file);
  if (open == nullptr) return errorOf(ErrorClass::kOther);
  testing::readFacts(*calls.memory, open->inode, facts);
  facts->holes = holes && calls.memory->nodes.at(open->inode).holes;
  return 0;
}

SystemError openFolder(const Target& target, const FileCalls& calls, Folder* folder) {
  *folder = Folder{};
  folder->path = target.folder;
  // Set before the open can fail, so the caller knows them either way. They tell what the system
  // can do in general: a folder with noUnnamedFiles shows it only when createNewFile returns
  // kUnsupported.
  folder->unnamedFiles = testing::playsLinux(calls);
  folder->renamesOverOpenFiles = testing::playsLinux(calls);
  calls.memory->note("open the folder");
  if (const SystemError error = calls.memory->called("openFolder")) return error;
  const auto name = calls.memory->names.find(target.folder);
  if (name == calls.memory->names.end()) return errorOf(ErrorClass::kGone);
  const Node& node = calls.memory->nodes.at(name->second);
  folder->appendOnly = node.appendOnly;
  folder->networked = node.networked;
  folder->copyOnWrite = node.copyOnWrite;
  folder->handle = calls.memory->open(name->second, Open::Kind::kFolder);
  return 0;
}

SystemError flushNames(const Folder& /*folder*/, NewFile* file, const FileCalls& calls) {
  calls.memory->note("flush the folder");
  // Linux flushes through the folder, the new file let go of first;
  // Windows through the renamed file.
  if (testing::playsLinux(calls)) releaseNewFile(file, calls);
  return calls.memory->called("flushNames");
}

SystemError createNewFile(const Target& target, const std::string& name, bool privateStart, const FileCalls& calls,
                          NewFile* file) {
  Memory& memory = *calls.memory;
  memory.note(name.empty() ? "create" : "create named");
  if (const SystemError error = memory.called("createNewFile")) return error;
  if (const SystemError error = testing::mayCreateIn(memory, target.folder)) return error;
  const Node& folder = *memory.at(target.folder);
  // An empty name asks for a file without one. The caller can tell this refusal through
  // unnamedUnsupported and create the file under a name instead.
  if (name.empty() && (!testing::playsLinux(calls) || folder.noUnnamedFiles)) return testing::kUnsupported;
  if (!name.empty() && memory.names.contains(name)) return testing::kExists;
  Node made;
  made.owner = memory.user;
  made.group = memory.groups.front();
  // 0666 less the umask, 022, for a plainly created file.
  made.mode = privateStart ? 0600 : 0644;
  // The file takes the target's owner and group from its start only if this user may give both.
  // Otherwise it stays with the runner, and keepAttributes later gives what it can.
  if (privateStart && testing::playsLinux(calls) && testing::mayGive(memory, made, target.owner, target.group)) {
    made.owner = target.owner;
    made.group = target.group;
  }
  if (!testing::playsLinux(calls) && target.kind == FileKind::kRegular) made.attributes = target.attributes;
  // Until renameNewFile clears this, the last close of the file on Windows deletes it, so a run
  // that ends early leaves nothing behind.
  made.deleteOnClose = !testing::playsLinux(calls);
  const bool noLocks = folder.noLocks;
  const std::uint64_t inode = memory.newNode(made);
  // An unnamed file is left out of names and lives by its open handles alone until nameNewFile
  // gives it a name.
  if (!name.empty()) {
    memory.names[name] = inode;
    memory.nodes.at(inode).links = 1;
  }
  file->handle = memory.open(inode, Open::Kind::kWrite);
  file->lock = kNoFile;
  // Windows counts as locked without a lock handle. On Linux the lock is missing only where the
  // folder has noLocks.
  file->locked = !testing::playsLinux(calls) || !noLocks;
  file->nameHeld = !testing::playsLinux(calls);
  // On Linux the lock is held through a second handle, so that the written
  // one can be closed before the rename.
  if (testing::playsLinux(calls) && file->locked) {
    memory.handles.at(file->handle).lock = true;
    file->lock = memory.open(inode, Open::Kind::kWrite);
    memory.handles.at(file->lock).lock = true;
  }
  return 0;
}

bool unnamedUnsupported(SystemError error) { return error == testing::kUnsupported; }

SystemError nameNewFile(NewFile* file, const std::string& name, const FileCalls& calls) {
  calls.memory->note("name");
  if (const SystemError error = calls.memory->called("nameNewFile")) return error;
  // The written handle may already be closed by now. The lock's handle is open on the same inode
  // and serves as well.
  const FileHandle held = file->handle != kNoFile ? file->handle : file->lock;
  const Open* open = testing::openOf(calls, held);
  if (open == nullptr || !testing::playsLinux(calls)) return testing::kUnsupported;
  if (calls.memory->names.contains(name)) return testing::kExists;
  calls.memory->names[name] = open->inode;
  ++calls.memory->nodes.at(open->inode).links;
  return 0;
}

Leftover removeIfLeftover(const std::string& name, bool (*mayRemove)(const FileFacts& facts, const Target& target),
                          const Target& target, const FileCalls& calls) {
  Memory& memory = *calls.memory;
  memory.note("remove leftovers");
  // The name could not be judged, which is kept apart from kMissing and kKept so that the caller
  // does not take it for either.
  if (memory.called("removeIfLeftover") != 0) return Leftover::kUnknown;
  const auto found = memory.names.find(name);
  if (found == memory.names.end()) return Leftover::kMissing;
  FileFacts facts;
  testing::readFacts(memory, found->second, &facts);
  const Node& node = memory.nodes.at(found->second);
  // Windows' files have no owner here, so each one counts as the runner's. On Linux only those
  // this user owns do.
  facts.runners = !testing::playsLinux(calls) || node.owner == memory.user;
  // The caller's rule is asked before the lock or the holder is looked at, so a file it does not
  // claim is kept whatever its state.
  if (!mayRemove(facts, target)) return Leftover::kKept;
  // A live run's lock (Linux), or its open shared with no one (Windows).
  const bool lockedOrOpen =
      node.opens > 0 || (testing::playsLinux(calls) ? node.otherLock : memory.held(node));
  if (lockedOrOpen) return Leftover::kKept;
  memory.unlink(name);
  return Leftover::kRemoved;
}

namespace {

using Item = AttributeFact::Item;

AttributeFact factOf(Item item) {
  AttributeFact fact;
  fact.item = item;
  return fact;
}

// A change of keepAttributes, refused where its call fails or the system
// forbids it.
void give(AttributeFact* fact, Memory& memory, const char* call, bool allowed, const std::function<void()>& change) {
  // The call is made and counted even where the change is not allowed, and an error set by the
  // test comes before kNotPermitted. A refusal is only noted in the fact, so the other changes are
  // still tried.
  SystemError error = memory.called(call);
  if (error == 0 && !allowed) error = testing::kNotPermitted;
  if (error == 0) {
    change();
  } else if (fact->refusal == 0) {
    fact->refusal = error;
  }
}

void keepOwnership(Node& file, const Target& target, Memory& memory, std::vector<AttributeFact>* facts) {
  facts->assign({factOf(Item::kOwner), factOf(Item::kGroup), factOf(Item::kPermissions)});
  AttributeFact* all = facts->data();
  // Owner and group are given together or not at all. With user 1000 in group 50 and a target of
  // owner 0 and group 50, this is refused, the next step gives the group alone, and only the owner
  // is reported as not kept.
  give(&all[0], memory, "giveOwner", testing::mayGive(memory, file, target.owner, target.group), [&] {
    file.owner = target.owner;
    file.group = target.group;
  });
  // The group alone where this process may not give the owner.
  if (all[0].refusal != 0) {
    give(&all[1], memory, "giveGroup", testing::mayGive(memory, file, file.owner, target.group),
         [&] { file.group = target.group; });
  }
  give(&all[2], memory, "givePermissions", memory.user == 0 || file.owner == memory.user,
       [&] { file.mode = memory.keepsNoMode ? file.mode : target.permissions; });
  // Read back from the file and not taken from the refusals. A refused change that was not needed
  // counts as kept, and a mode the file system silently ignored, as with keepsNoMode, counts as
  // not kept.
  all[0].kept = file.owner == target.owner;
  all[1].kept = file.group == target.group;
  all[2].kept = file.mode == target.permissions;
}

void keepAttributeBits(Node& file, const Target& target, Memory& memory, std::vector<AttributeFact>* facts) {
  facts->assign({factOf(Item::kAttributeBits)});
  // No call is made when the bits already agree, as they do when createNewFile gave them, so a
  // failure set for it then has no effect.
  if (file.attributes != target.attributes) {
    give(&facts->front(), memory, "giveAttributeBits", true, [&] { file.attributes = target.attributes; });
  }
  facts->front().kept = file.attributes == target.attributes;
}

}  // namespace

SystemError keepAttributes(const NewFile& file, const Target& target, const FileCalls& calls,
                           std::vector<AttributeFact>* facts) {
  facts->clear();
  calls.memory->note("keep");
  if (const SystemError error = calls.memory->called("keepAttributes")) return error;
  // Works through the written handle and not the lock's, so it must come before that handle is
  // closed. A return of 0 means only that the changes were tried; what was kept stands in facts.
  const Open* open = testing::openOf(calls, file.handle);
  if (open == nullptr) return errorOf(ErrorClass::kOther);
  Node& node = calls.memory->nodes.at(open->inode);
  if (testing::playsLinux(calls)) {
    keepOwnership(node, target, *calls.memory, facts);
  } else {
    keepAttributeBits(node, target, *calls.memory, facts);
  }
  return 0;
}

SystemError renameNewFile(NewFile* file, const Target& target, bool overHeld, const FileCalls& calls) {
  Memory& memory = *calls.memory;
  memory.note("rename");
  if (const SystemError error = memory.called("renameNewFile")) return error;
  const auto from = memory.names.find(file->name);
  if (from == memory.names.end()) return errorOf(ErrorClass::kGone);
  // Windows refuses to rename over a file another process holds, unless it
  // shares deleting and the rename takes POSIX semantics.
  const Node* old = memory.at(target.path);
  // Only Windows refuses here. The rename over a held file needs both overHeld from the caller and
  // a holder that shares deleting.
  if (!testing::playsLinux(calls) && old != nullptr && memory.held(*old) && (!overHeld || !old->holder->sharesDelete)) {
    return errorOf(ErrorClass::kPermission);
  }
  const std::uint64_t inode = from->second;
  memory.names.erase(from);
  // The old file is unlinked before its name is given away. Done after, the new file would lose
  // its link, and the old one would keep its room. An old file still open lives on without a name.
  memory.unlink(target.path);
  memory.names[target.path] = inode;
  // From now on the file is the result, and closing its last handle must not delete it.
  memory.nodes.at(inode).deleteOnClose = false;
  return 0;
}

// Asks only about another process's hold, not this Memory's own handles. On Linux a hold does not
// hinder a rename, so the answer is 0 unless a failure is set.
SystemError heldElsewhere(const std::string& path, const FileCalls& calls) {
  if (const SystemError error = calls.memory->called("heldElsewhere")) return error;
  const Node* node = calls.memory->at(path);
  const bool held = !testing::playsLinux(calls) && node != nullptr && calls.memory->held(*node);
  return held ? errorOf(ErrorClass::kHeldOpen) : 0;
}

void removeNewFile(const NewFile& file, const FileCalls& calls) {
  if (calls.memory->called("removeNewFile") != 0) return;
  const Open* open = testing::openOf(calls, file.handle);
  // With its handle open, a Windows file goes only at its last close, so this must come before
  // releaseNewFile. Otherwise the name is unlinked at once, and a file that has no name goes when
  // its handles are closed.
  if (!testing::playsLinux(calls) && open != nullptr) {
    calls.memory->nodes.at(open->inode).deleteOnClose = true;
  } else {
    calls.memory->unlink(file.name);
  }
}

void releaseNewFile(NewFile* file, const FileCalls& calls) {
  (void)calls.memory->called("releaseNewFile");
  calls.memory->close(file->handle);
  calls.memory->close(file->lock);
  // Both handles are forgotten, so a second release, as when flushNames has already made one,
  // closes nothing.
  file->handle = kNoFile;
  file->lock = kNoFile;
}

// Judges without opening or changing the file. The read-only mount comes first, then a holder that
// shares no writing, then the mode, so a file with several obstacles gives the first of these as
// the reason.
SystemError judgeWritable(const Target& target, const FileCalls& calls) {
  Memory& memory = *calls.memory;
  memory.note("judge the old file");
  if (const SystemError error = memory.called("judgeWritable")) return error;
  const Node* node = memory.at(target.path);
  if (node == nullptr) return errorOf(ErrorClass::kGone);
  const Node* folder = memory.at(target.folder);
  if (folder != nullptr && folder->readOnlyMount) return errorOf(ErrorClass::kReadOnly);
  if (memory.held(*node) && !node->holder->sharesWrite) return errorOf(ErrorClass::kHeldOpen);
  return memory.mayWrite(*node) ? 0 : errorOf(ErrorClass::kPermission);
}

// The hold keeps the old file's node after the rename has taken its name, so that wakeWatchers can
// still reach it.
SystemError holdFile(const std::string& path, const FileCalls& calls, FileHandle* file) {
  calls.memory->note("hold the old file");
  if (const SystemError error = calls.memory->called("holdFile")) return error;
  if (!testing::playsLinux(calls)) return testing::kUnsupported;
  const auto name = calls.memory->names.find(path);
  if (name == calls.memory->names.end()) return errorOf(ErrorClass::kGone);
  *file = calls.memory->open(name->second, Open::Kind::kHold);
  return 0;
}

SystemError wakeWatchers(FileHandle held, const FileCalls& calls) {
  if (const SystemError error = calls.memory->called("wakeWatchers")) return error;
  const Open* open = testing::openOf(calls, held);
  if (open == nullptr || !testing::playsLinux(calls)) return testing::kUnsupported;
  // Counted on the held node. By now the path may lead to the new file, which would be the wrong
  // one to count on.
  ++calls.memory->nodes.at(open->inode).wakes;
  return 0;
}

SystemError openToWrite(const std::string& path, const FileCalls& calls, FileHandle* file) {
  Memory& memory = *calls.memory;
  memory.note("open to write");
  if (const SystemError error = memory.called("openToWrite")) return error;
  std::string end;
  if (const SystemError error = testing::follow(memory, path, &end)) return error;
  const Node* node = memory.at(end);
  // A link that leads nowhere has its target made, not the link replaced. An existing file keeps
  // its bytes, so a shorter text written over it needs cutFile to drop the old end.
  if (node == nullptr) {
    if (const SystemError error = testing::mayCreateIn(memory, folderOf(end))) return error;
    memory.addFile(end, "", 0644);
  } else if (memory.held(*node) && !node->holder->sharesWrite) {
    return errorOf(ErrorClass::kHeldOpen);
  } else if (!memory.mayWrite(*node)) {
    return errorOf(ErrorClass::kPermission);
  }
  *file = memory.open(memory.names.at(end), Open::Kind::kWrite);
  return 0;
}

SystemError reserveRoom(FileHandle file, std::size_t size, const FileCalls& calls) {
  calls.memory->note("reserve room");
  if (const SystemError error = calls.memory->called("reserveRoom")) return error;
  if (calls.memory->fileSizeLimit && size > *calls.memory->fileSizeLimit) return errorOf(ErrorClass::kTooLarge);
  const Open* open = testing::openOf(calls, file);
  if (open == nullptr) return errorOf(ErrorClass::kOther);
  Node& node = calls.memory->nodes.at(open->inode);
  // Only the growth is charged: for 100 bytes in a file that holds 60, the room left drops by 40.
  // If that does not fit nothing is taken, and the file's length stays as it is in any case.
  const std::uint64_t wanted = size > node.allocated ? size - node.allocated : 0;
  if (wanted > calls.memory->freeBytes) return errorOf(ErrorClass::kNoRoom);
  calls.memory->freeBytes -= wanted;
  node.allocated += wanted;
  return 0;
}

SystemError writeSome(FileHandle file, const char* data, std::size_t size, const FileCalls& calls, std::size_t* put) {
  Memory& memory = *calls.memory;
  memory.note("write");
  if (const SystemError error = memory.called("writeSome")) return error;
  Open* open = testing::openOf(calls, file);
  if (open == nullptr || open->kind != Open::Kind::kWrite) return errorOf(ErrorClass::kOther);
  Node& node = memory.nodes.at(open->inode);
  // A short write is a success. The caller must look at put and go on with the rest.
  std::size_t taken = std::min(size, memory.mostPerWrite);
  // A write that would cross the size limit is refused whole, while one that runs out of room
  // below still puts what fits.
  if (memory.fileSizeLimit && open->offset + taken > *memory.fileSizeLimit) return errorOf(ErrorClass::kTooLarge);
  // What fits in the room the file holds and the room left.
  const std::uint64_t room = node.allocated + memory.freeBytes;
  if (open->offset >= room) return errorOf(ErrorClass::kNoRoom);
  // With 10 bytes allocated, 5 free and the offset at 12, the room ends at 15, so a write of 8
  // takes 3. Those use up the 5 free bytes, and the next write, at 15, gets kNoRoom.
  taken = static_cast<std::size_t>(std::min<std::uint64_t>(taken, room - open->offset));
  const std::size_t end = open->offset + taken;
  // Grown only to the end of this write. Bytes beyond it stay, and a gap left by an earlier cut is
  // filled with zeros.
  if (node.bytes.size() < end) node.bytes.resize(end);
  node.bytes.replace(open->offset, taken, data, taken);
  // Room reserved before is already paid for, so only what goes past it is taken from freeBytes.
  if (end > node.allocated) {
    memory.freeBytes -= end - node.allocated;
    node.allocated = end;
  }
  open->offset = end;
  *put = taken;
  return 0;
}

SystemError cutFile(FileHandle file, std::size_t size, const FileCalls& calls) {
  calls.memory->note("cut");
  if (const SystemError error = calls.memory->called("cutFile")) return error;
  const Open* open = testing::openOf(calls, file);
  if (open == nullptr) return errorOf(ErrorClass::kOther);
  Node& node = calls.memory->nodes.at(open->inode);
  node.bytes.resize(size);
  // Gives back room reserved beyond the new size: a file holding 100 and cut to 60 frees 40. A
  // size above the present one lengthens the file with zeros and takes no room.
  if (node.allocated > size) {
    calls.memory->freeBytes += node.allocated - size;
    node.allocated = size;
  }
  return 0;
}

// Written bytes are in the node at once, so there is nothing to move. The call exists for its step
// and for the failures a test sets.
SystemError flushFile(FileHandle file, const FileCalls& calls) {
  calls.memory->note("flush");
  if (const SystemError error = calls.memory->called("flushFile")) return error;
  return testing::openOf(calls, file) == nullptr ? errorOf(ErrorClass::kOther) : 0;
}

SystemError closeFile(FileHandle file, const FileCalls& calls) {
  const Open* open = testing::openOf(calls, file);
  if (open == nullptr) return errorOf(ErrorClass::kOther);
  // Only the close of a written handle is a step; a folder's or a hold's is not.
  const bool written = open->kind == Open::Kind::kWrite;
  if (written) calls.memory->note("close");
  // A failure set for closeFile waits for a written handle and is not used up by a folder's or a
  // hold's. releaseNewFile closes without passing here, so it leaves no "close" step.
  const SystemError error = written ? calls.memory->called("closeFile") : 0;
  // Closed whatever it reports, as a descriptor is.
  calls.memory->close(file);
  return error;
}

// A count and not a flag, so holds may nest. A test that finds it at 0 knows that each hold was
// released.
void holdInterrupts() { ++testing::current->interruptsHeld; }

void releaseInterrupts() { --testing::current->interruptsHeld; }

void prepareCleanUp() { (void)testing::current->called("prepareCleanUp"); }

bool interruptPending() { return testing::current->interruptComing; }

// Only the path is remembered, for a test to look at; an empty one means that nothing is armed.
// Removing the file is not played here.
void armCleanUp(const std::string& path, FileHandle /*file*/) { testing::current->armed = path; }

void disarmCleanUp() { testing::current->armed.clear(); }

// Both flavours use a slash, so the same test paths serve for Linux and Windows.
char platformSeparator() { return '/'; }

bool isFromRoot(std::string_view folder) { return !folder.empty() && folder.front() == '/'; }

}  // namespace edcalc
