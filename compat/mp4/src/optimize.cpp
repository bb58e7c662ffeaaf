// MP4Optimize: the same file with the movie box in front of the media data. Top-level boxes are
// copied unchanged; inside the movie box only the chunk offset tables change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "mp4v2_compat.h"
#include "output_file.h"

namespace mp4compat {
namespace {

// Owns the descriptor and closes it on destruction. read loops over pread until the full length
// has arrived, retrying on EINTR. An error, or a zero return at end of file, fails the whole read.
// pread never moves the file position, so reads at any offset do not interfere.
struct Reader {
    int fd = -1;
    uint64_t size = 0;
    ~Reader() {
        if (fd >= 0) ::close(fd);
    }
    bool read(uint64_t offset, void* data, size_t length) const {
        auto* bytes = static_cast<uint8_t*>(data);
        while (length > 0) {
            const ssize_t got = pread(fd, bytes, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            bytes += got;
            length -= static_cast<size_t>(got);
            offset += static_cast<uint64_t>(got);
        }
        return true;
    }
};

// Big-endian load, as box fields are stored.
uint32_t load32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint64_t load64(const uint8_t* p) {
    return (static_cast<uint64_t>(load32(p)) << 32) | load32(p + 4);
}
void store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
void store64(uint8_t* p, uint64_t v) {
    store32(p, static_cast<uint32_t>(v >> 32));
    store32(p + 4, static_cast<uint32_t>(v));
}

// One top-level box: its type, the offset of its header, and its total size including the header.
struct TopBox {
    std::string type;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Size 1 means a 64-bit size follows the type and must be at least 16. Size 0 extends the box to
// end of file, and sizes 2 to 7 are rejected. Any box that overruns the file rejects the whole
// file. Example: in a 1000-byte file, a size-0 box at 992 gets size 8. An empty file yields an
// empty list.
std::optional<std::vector<TopBox>> listTopBoxes(const Reader& in) {
    std::vector<TopBox> boxes;
    for (uint64_t at = 0; at < in.size;) {
        uint8_t header[16];
        if (in.size - at < 8 || !in.read(at, header, 8)) return std::nullopt;
        uint64_t size = load32(header);
        if (size == 1) {
            if (in.size - at < 16 || !in.read(at + 8, header + 8, 8)) return std::nullopt;
            size = load64(header + 8);
            if (size < 16) return std::nullopt;
        } else if (size == 0) {
            size = in.size - at;
        } else if (size < 8) {
            return std::nullopt;
        }
        if (size > in.size - at) return std::nullopt;
        boxes.push_back({std::string(reinterpret_cast<char*>(header + 4), 4), at, size});
        at += size;
    }
    return boxes;
}

// A box of the movie: the boxes on the way to the chunk offset tables are opened, everything
// else is kept as bytes.
struct Node {
    std::string type;
    std::vector<uint8_t> payload;  // after the 8-byte header; leaves only
    std::vector<Node> children;
    // True for the five path types. Their bytes are rebuilt from children, and payload stays
    // empty.
    bool container = false;
};

// Only the path down to the chunk offset tables is opened: moov, trak, mdia, minf, stbl.
bool isContainer(const std::string& type) {
    return type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl";
}

bool parseChildren(const uint8_t* data, size_t size, std::vector<Node>& out, int depth) {
    // The depth cap bounds recursion on nested input. Boxes must fill the container exactly, so
    // leftover bytes fewer than 8 fail the parse.
    if (depth > 8) return false;
    for (size_t at = 0; at < size;) {
        if (size - at < 8) return false;
        const uint64_t boxSize = load32(data + at);
        if (boxSize < 8 || boxSize > size - at) return false;  // 64-bit sizes do not occur inside a movie
        Node node;
        node.type.assign(reinterpret_cast<const char*>(data + at + 4), 4);
        if (isContainer(node.type)) {
            node.container = true;
            if (!parseChildren(data + at + 8, boxSize - 8, node.children, depth + 1)) return false;
        } else {
            node.payload.assign(data + at + 8, data + at + boxSize);
        }
        out.push_back(std::move(node));
        at += boxSize;
    }
    return true;
}

// Recomputed from contents, so changed tables are reflected. serialise stores it as a 32-bit
// field.
uint64_t serialisedSize(const Node& node) {
    uint64_t size = 8;
    if (node.container) {
        for (const Node& child : node.children) size += serialisedSize(child);
    } else {
        size += node.payload.size();
    }
    return size;
}

void serialise(const Node& node, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    out.resize(start + 8);
    store32(out.data() + start, static_cast<uint32_t>(serialisedSize(node)));
    std::memcpy(out.data() + start + 4, node.type.data(), 4);
    if (node.container) {
        for (const Node& child : node.children) serialise(child, out);
    } else {
        out.insert(out.end(), node.payload.begin(), node.payload.end());
    }
}

// Chunk offsets as numbers, from a stco or co64 payload.
std::optional<std::vector<uint64_t>> readOffsets(const Node& table) {
    const bool wide = table.type == "co64";
    const auto& p = table.payload;
    // Payload layout: 4 bytes of version and flags, a 4-byte entry count, then the entries.
    if (p.size() < 8) return std::nullopt;
    const uint32_t count = load32(p.data() + 4);
    const size_t entry = wide ? 8 : 4;
    // Dividing instead of multiplying count by entry size avoids overflow. Example: a 20-byte stco
    // payload holds (20-8)/4 = 3 entries, so a count of 4 fails. Trailing extra bytes are
    // tolerated but dropped on rewrite.
    if ((p.size() - 8) / entry < count) return std::nullopt;
    std::vector<uint64_t> offsets(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* at = p.data() + 8 + i * entry;
        offsets[i] = wide ? load64(at) : load32(at);
    }
    return offsets;
}

void writeOffsets(Node& table, const std::vector<uint64_t>& offsets, bool wide) {
    table.type = wide ? "co64" : "stco";
    const size_t entry = wide ? 8 : 4;
    // Version and flags are written as zero. With wide false each value is truncated to 32 bits,
    // which the layout loop only chooses when every value fits.
    table.payload.assign(8 + offsets.size() * entry, 0);
    store32(table.payload.data() + 4, static_cast<uint32_t>(offsets.size()));
    for (size_t i = 0; i < offsets.size(); ++i) {
        uint8_t* at = table.payload.data() + 8 + i * entry;
        if (wide) {
            store64(at, offsets[i]);
        } else {
            store32(at, static_cast<uint32_t>(offsets[i]));
        }
    }
}

struct OffsetTable {
    // Points into the parsed tree. The tree is not restructured after collection, so the pointer
    // stays valid while run works.
    Node* node;
    std::vector<uint64_t> original;
};

// Depth-first, in the order the tables appear in the movie.
void collectTables(Node& node, std::vector<Node*>& tables) {
    if (!node.container) {
        if (node.type == "stco" || node.type == "co64") tables.push_back(&node);
        return;
    }
    for (Node& child : node.children) collectTables(child, tables);
}

// A top-level box other than the chosen ftyp and moov, with its start in the source and in the new
// layout.
struct Region {
    uint64_t oldStart = 0;
    uint64_t size = 0;
    uint64_t newStart = 0;
};

// Example: for a region at old 1000, size 500, new 3000, offset 1200 maps to 3200. Offsets inside
// ftyp or moov, or past every region, have no target.
std::optional<uint64_t> relocate(const std::vector<Region>& regions, uint64_t offset) {
    for (const Region& region : regions) {
        if (offset >= region.oldStart && offset - region.oldStart < region.size) {
            return offset - region.oldStart + region.newStart;
        }
    }
    return std::nullopt;
}

class Optimizer {
  public:
    Optimizer(std::string source, std::string target, uint32_t verbosity)
        : source_(std::move(source)), target_(std::move(target)), verbosity_(verbosity) {}

    bool run() {
        in_.fd = open(source_.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (in_.fd < 0 || fstat(in_.fd, &info) != 0)
            return fail("cannot open %s: %s", source_.c_str(), std::strerror(errno));
        in_.size = static_cast<uint64_t>(info.st_size);
        const auto boxes = listTopBoxes(in_);
        if (!boxes) return fail("%s is not an MP4 file (broken box structure)", source_.c_str());

        // Only the first ftyp and first moov are picked. Duplicates join rest and are copied after
        // the new movie in source order.
        const TopBox* fileType = nullptr;
        const TopBox* movie = nullptr;
        std::vector<const TopBox*> rest;
        for (const TopBox& box : *boxes) {
            if (box.type == "ftyp" && !fileType) {
                fileType = &box;
            } else if (box.type == "moov" && !movie) {
                movie = &box;
            } else {
                rest.push_back(&box);
            }
        }
        if (!movie) return fail("%s has no movie box", source_.c_str());
        // The movie box is read whole into memory, so it is capped at 64 MiB.
        if (movie->size > (64u << 20)) return fail("movie box of %s is too large", source_.c_str());

        std::vector<uint8_t> movieBytes(movie->size);
        if (!in_.read(movie->offset, movieBytes.data(), movieBytes.size()))
            return fail("cannot read %s", source_.c_str());
        // A 64-bit size puts the children after a 16-byte header. The rebuilt root always gets an
        // 8-byte header.
        const uint64_t headerSize = load32(movieBytes.data()) == 1 ? 16 : 8;
        Node root;
        root.type = "moov";
        root.container = true;
        if (!parseChildren(movieBytes.data() + headerSize, movieBytes.size() - headerSize, root.children,
                           0)) {
            return fail("movie box of %s is malformed", source_.c_str());
        }
        std::vector<Node*> tableNodes;
        collectTables(root, tableNodes);
        std::vector<OffsetTable> tables;
        for (Node* node : tableNodes) {
            auto offsets = readOffsets(*node);
            if (!offsets) return fail("chunk offset table of %s is malformed", source_.c_str());
            tables.push_back({node, std::move(*offsets)});
        }

        // The movie grows when a table must change to 64-bit offsets, which moves the data
        // further; repeat until the layout no longer changes.
        std::vector<uint8_t> newMovie;
        std::vector<Region> regions;
        // Each round sizes the movie with the current table widths, places the other boxes after
        // ftyp and moov, and relocates every offset. A table needing 64 bits becomes co64, adding
        // 4 bytes per entry and forcing another round. Tables never narrow again, since wide
        // starts from the type written the round before, so each table can grow at most once.
        for (int round = 0;; ++round) {
            uint64_t at = fileType ? fileType->size : 0;
            at += serialisedSize(root);
            regions.clear();
            for (const TopBox* box : rest) {
                regions.push_back({box->offset, box->size, at});
                at += box->size;
            }
            bool grew = false;
            for (OffsetTable& table : tables) {
                std::vector<uint64_t> moved(table.original.size());
                bool wide = table.node->type == "co64";
                for (size_t i = 0; i < moved.size(); ++i) {
                    const auto target = relocate(regions, table.original[i]);
                    if (!target)
                        return fail("chunk offset %llu of %s points outside the media data",
                                    static_cast<unsigned long long>(table.original[i]), source_.c_str());
                    moved[i] = *target;
                    if (moved[i] > std::numeric_limits<uint32_t>::max() && !wide) {
                        wide = true;
                        grew = true;
                    }
                }
                writeOffsets(*table.node, moved, wide);
            }
            if (!grew) break;
            // More rounds than tables means the layout did not settle, and the file is refused.
            if (round > static_cast<int>(tables.size())) return fail("cannot lay out %s", source_.c_str());
        }
        // Serialised after the final round, so its size matches the one every relocated offset
        // assumed.
        serialise(root, newMovie);

        OutputFile out;
        // Written as ftyp, then the new movie, then the remaining boxes byte for byte, and
        // committed only after all succeed.
        if (!out.create(target_)) return fail("%s", out.error().c_str());
        if (fileType && !copy(out, fileType->offset, fileType->size)) return fail("%s", out.error().c_str());
        if (!out.append(newMovie.data(), newMovie.size())) return fail("%s", out.error().c_str());
        for (const TopBox* box : rest) {
            if (!copy(out, box->offset, box->size)) return fail("%s", out.error().c_str());
        }
        if (!out.commit()) return fail("%s", out.error().c_str());
        return true;
    }

  private:
    bool copy(OutputFile& out, uint64_t offset, uint64_t size) {
        // Copies through a buffer of at most 4 MiB, sized down for smaller boxes.
        std::vector<uint8_t> buffer(std::min<uint64_t>(size, 4u << 20));
        while (size > 0) {
            const size_t step = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
            if (!in_.read(offset, buffer.data(), step)) {
                fail("cannot read %s", source_.c_str());
                return false;
            }
            if (!out.append(buffer.data(), step)) return false;
            offset += step;
            size -= step;
        }
        return true;
    }

    // Always returns false, so callers can return fail(...) directly. Unlike File::error, it does
    // not restore errno.
    bool fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (verbosity_ & MP4_DETAILS_ERROR) {
            std::va_list args;
            va_start(args, format);
            std::fputs("MP4ERROR: optimize: ", stderr);
            std::vfprintf(stderr, format, args);
            std::fputc('\n', stderr);
            va_end(args);
        }
        return false;
    }

    std::string source_;
    std::string target_;
    uint32_t verbosity_;
    Reader in_;
};

}  // namespace
}  // namespace mp4compat

// A null newFileName targets the source's own name. Exceptions such as allocation failure become a
// false result.
extern "C" bool MP4Optimize(const char* existingFileName, const char* newFileName, uint32_t verbosity) {
    if (!existingFileName || !*existingFileName) return false;
    try {
        mp4compat::Optimizer optimizer(existingFileName, newFileName ? newFileName : existingFileName,
                                       verbosity);
        return optimizer.run();
    } catch (const std::exception&) {
        return false;
    }
}
