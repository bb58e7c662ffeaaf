/*
 * Finds the .nv_fatbin section of a 64-bit ELF library through its section headers, then walks
 * that section as fat binaries separated by zero padding, each a header followed by images with
 * their own headers and payloads. Only PTX and machine-code images are kept, as kind and
 * architecture. Every read goes through read_at, which refuses any value not wholly inside the
 * file, and every size is checked against the end of its enclosing region before it moves the
 * cursor.
 */
#include "fat_binary.h"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr uint32_t fat_binary_magic = 0xBA55ED50;
constexpr uint16_t ptx_kind = 1, machine_code_kind = 2;

// Fat binary header: magic (4 bytes), version (2), header size (2), size of the images (8).
// Image header: kind (2), version (2), header size (4), payload size (8), ..., architecture (4)
// at byte 28.
constexpr size_t fat_binary_header_size = 16, image_architecture_offset = 28;

template <typename T>
bool read_at(const std::vector<char>& bytes, size_t offset, T& value) {
    // Compared by subtraction so a huge offset cannot wrap around: in a 10-byte file, a 4-byte
    // value at offset 8 fails since 2 < 4.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return true;
}

// The section named `name`: its offset and size in the file, false when there is none.
bool find_section(const std::vector<char>& file, const char* name, size_t& offset, size_t& size) {
    Elf64_Ehdr header;
    if (!read_at(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64)
        return false;
    Elf64_Shdr names;
    // Entry e_shstrndx of the section header table is the section-name string table; each sh_name
    // is an offset into it.
    if (!read_at(file, header.e_shoff + size_t{header.e_shstrndx} * sizeof(Elf64_Shdr), names)) return false;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        if (!read_at(file, header.e_shoff + i * sizeof(Elf64_Shdr), section)) return false;
        const size_t name_at = names.sh_offset + section.sh_name;
        // The compare is bounded by the bytes left in the file, and because name carries its
        // terminating zero the match is exact, not a prefix.
        if (name_at >= file.size() || std::strncmp(file.data() + name_at, name, file.size() - name_at) != 0)
            continue;
        if (section.sh_offset > file.size() || file.size() - section.sh_offset < section.sh_size)
            return false;
        offset = section.sh_offset;
        size = section.sh_size;
        return true;
    }
    return false;
}

}  // namespace

bool read_fat_binaries(const std::string& library, std::vector<fat_binary>& binaries, std::string& error) {
    std::ifstream stream(library, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    size_t at = 0, size = 0;
    if (!find_section(file, ".nv_fatbin", at, size)) {
        error = library + " is not a 64-bit ELF file with a .nv_fatbin section";
        return false;
    }
    const size_t end = at + size;
    // Cleared only once the section is found, so after a later failure binaries still holds the
    // fat binaries read before it.
    binaries.clear();
    while (at < end) {
        uint32_t magic = 0;
        // Also taken when fewer than 4 bytes remain, so a short tail is stepped over until at
        // reaches end.
        if (!read_at(file, at, magic) || magic == 0) {
            at += 8;  // fat binaries are 8-byte aligned; zero bytes pad between them
            continue;
        }
        uint16_t header_size = 0;
        uint64_t images_size = 0;
        // Sizes are compared with what is left before end instead of being added to at, so no sum
        // overflows; the header must cover the 16 bytes read here.
        if (magic != fat_binary_magic || !read_at(file, at + 6, header_size) ||
            !read_at(file, at + 8, images_size) || header_size < fat_binary_header_size ||
            header_size > end - at || images_size > end - at - header_size) {
            error = "no fat binary header at byte " + std::to_string(at) + " of " + library;
            return false;
        }
        const size_t images_end = at + header_size + images_size;
        fat_binary& images = binaries.emplace_back();
        for (size_t image = at + header_size; image < images_end;) {
            uint16_t kind = 0;
            uint32_t image_header_size = 0, architecture = 0;
            uint64_t payload_size = 0;
            // The image header must be at least 32 bytes so the architecture at byte 28 lies
            // inside it; a header of 64 and a payload of 1000 move image 1064 bytes on.
            if (!read_at(file, image, kind) || !read_at(file, image + 4, image_header_size) ||
                !read_at(file, image + 8, payload_size) ||
                image_header_size < image_architecture_offset + sizeof architecture ||
                image_header_size > images_end - image ||
                payload_size > images_end - image - image_header_size ||
                !read_at(file, image + image_architecture_offset, architecture)) {
                error =
                    "image at byte " + std::to_string(image) + " of " + library + " runs past its fat binary";
                return false;
            }
            if (kind == ptx_kind || kind == machine_code_kind)
                images.push_back({kind == machine_code_kind, architecture});
            // With the header at least 32 bytes, every pass moves forward, so the loop ends.
            image += image_header_size + payload_size;
        }
        at = images_end;
    }
    return true;
}
