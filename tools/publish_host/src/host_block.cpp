// The host's block and events, and the records it writes and reads.
#include <cinttypes>
#include <cstring>
#include <utility>

#include "publish_host.h"

namespace publish_host {

namespace {
std::string block_name(std::string_view ipc_namespace) {
    return std::string(LumenraPublishShMem::block_name) + std::string(ipc_namespace);
}

// The text is copied without a terminator, so text exactly as long as the field fills it, and the
// zeroed record ends shorter texts; embedded NULs are refused because a reader would stop at them.
bool put_text(char* field, size_t chars, std::string_view text) {
    if (text.size() > chars || text.find('\0') != std::string_view::npos) return false;
    std::memcpy(field, text.data(), text.size());
    return true;
}
}  // namespace

std::optional<HostBlock> HostBlock::create(std::string_view ipc_namespace, size_t size, std::string& error) {
    // The namespace becomes part of every name, so it is checked before anything is unlinked.
    if (!is_valid_ipc_namespace(ipc_namespace)) {
        error = "namespace \"" + std::string(ipc_namespace) +
                "\" is not valid (at most 64 letters, digits, '.', '_' or '-')";
        return std::nullopt;
    }
    std::string name = block_name(ipc_namespace);
    std::string mapping_name = ShMem::mapping_name(name);
    std::string start_name = ShMem::start_event_name(name);
    std::string done_name = ShMem::done_event_name(name);
    // A killed run leaves its names behind, possibly with a signal still pending.
    win32ipc::SharedBlock::unlink(mapping_name);
    win32ipc::NamedEvent::unlink(start_name);
    win32ipc::NamedEvent::unlink(done_name);

    auto mapping = win32ipc::SharedBlock::create(mapping_name, size);
    if (!mapping.is_mapped()) {
        error = "cannot create the shared block " + mapping_name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    auto start = win32ipc::NamedEvent::create_or_open(start_name);
    auto done = win32ipc::NamedEvent::create_or_open(done_name);
    if (!start.is_open() || !done.is_open()) {
        error = "cannot create the events " + start_name + " and " + done_name + ": " + std::strerror(errno);
        // No HostBlock owns the names yet, so no destructor would unlink them; they are unlinked
        // here instead.
        win32ipc::SharedBlock::unlink(mapping_name);
        win32ipc::NamedEvent::unlink(start_name);
        win32ipc::NamedEvent::unlink(done_name);
        return std::nullopt;
    }
    return HostBlock(std::move(name), std::move(mapping), std::move(start), std::move(done));
}

HostBlock::HostBlock(std::string name, win32ipc::SharedBlock mapping, win32ipc::NamedEvent start,
                     win32ipc::NamedEvent done)
    : name_(std::move(name)),
      mapping_(std::move(mapping)),
      start_(std::move(start)),
      done_(std::move(done)) {}

HostBlock::HostBlock(HostBlock&& other) noexcept
    : name_(std::exchange(other.name_, std::string())),
      mapping_(std::move(other.mapping_)),
      start_(std::move(other.start_)),
      done_(std::move(other.done_)) {}

HostBlock::~HostBlock() {
    // An empty name marks a moved-from object.
    if (name_.empty()) return;
    win32ipc::SharedBlock::unlink(ShMem::mapping_name(name_));
    win32ipc::NamedEvent::unlink(ShMem::start_event_name(name_));
    win32ipc::NamedEvent::unlink(ShMem::done_event_name(name_));
}

void HostBlock::write_command(const PublishCommand& record) {
    PublishCommand sent = record;
    // The status is forced to STATUS_UNANSWERED and the command is remembered, so read_status can
    // tell the publisher's answer from an unchanged record or from a progress record.
    sent.status = STATUS_UNANSWERED;
    last_command_ = record.command;
    if (mapping_.readable_size() >= sizeof sent) std::memcpy(mapping_.data(), &sent, sizeof sent);
    // Start is set only after the record has been copied in.
    start_.set();
}

int32_t HostBlock::read_status() const {
    // The first two words are read as the command and its status; a block too short to reach the
    // reserved field reads as unanswered.
    if (mapping_.readable_size() < offsetof(PublishCommand, reserved)) return STATUS_UNANSWERED;
    int32_t words[2];
    std::memcpy(words, mapping_.data(), sizeof words);
    // If the first word is no longer the command that was sent, a progress record has been written
    // over it.
    return words[0] == last_command_ ? words[1] : STATUS_REPLACED;
}

std::optional<ProgressRecord> HostBlock::read_progress() const {
    if (mapping_.readable_size() < sizeof(PublishProgress)) return std::nullopt;
    PublishProgress record;
    std::memcpy(&record, mapping_.data(), sizeof record);
    // The marker tells a progress record from a command record; for a command record the answer is
    // none.
    if (record.marker != PUBLISH_PROGRESS_MARKER) return std::nullopt;
    // strnlen keeps each text within its field when the field has no terminator.
    return ProgressRecord{record.status, record.progress,
                          std::string(record.text, strnlen(record.text, sizeof record.text)),
                          std::string(record.title, strnlen(record.title, sizeof record.title))};
}

bool make_command(int32_t command, std::string_view user, std::string_view password,
                  std::string_view render_dir, bool new_publication, PublishCommand& record) {
    // Zeroing first leaves at zero every byte that is not written below, including the ends of
    // shorter texts.
    record = PublishCommand{};
    record.command = command;
    record.new_publication = new_publication ? 1 : 0;
    return put_text(record.user, sizeof record.user, user) &&
           put_text(record.password, sizeof record.password, password) &&
           put_text(record.render_dir, PUBLISH_RENDER_DIR_CHARS, render_dir);
}

std::string progress_line(const ProgressRecord& record) {
    char head[64];
    // The head needs at most 42 of its 64 bytes: %g gives up to 13 characters and an int32 up to
    // 11. Progress 0.5, status 0 and text "Uploading" give "progress 0.5 status 0 Uploading"; the
    // title is not printed.
    std::snprintf(head, sizeof head, "progress %g status %" PRId32 " ", record.progress, record.status);
    return head + record.text;
}

}  // namespace publish_host
