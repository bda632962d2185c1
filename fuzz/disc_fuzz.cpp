// Raw disc images (.iso with 2,048-byte sectors, .bin with 2,352-byte frames; the first input byte picks)
// through the disc image reader, its ISO9660 look-ups and reads, the SYSTEM.CNF boot name and the disc
// identification.
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/disc_identity.h"
#include "cdrom/iso_reader.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool raw = data[0] & 1;
    const auto path = fuzz::write_file(raw ? "disc.bin" : "disc.iso", data + 1, size - 1);
    PS1::ISOReader iso;
    if (!iso.Open(path.string())) return 0;
    iso.ParseVolumeDescriptor();
    for (const auto& e : iso.ListFiles("/")) {
        (void)iso.GetFileSize(e.name);
        if (e.is_directory) {
            for (const auto& f : iso.ListFiles(e.name)) {
                PS1::ISOFileEntry found;
                iso.FindFile(e.name + "/" + f.name, found);
            }
        }
    }
    // The boot path reads SYSTEM.CNF and then the program it names.
    std::vector<uint8_t> cnf(2048);
    const uint64_t n = iso.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    std::string text(reinterpret_cast<const char*>(cnf.data()), static_cast<size_t>(n));
    const size_t at = text.find("BOOT");
    const size_t slash = at == std::string::npos ? at : text.find('\\', at);
    if (slash != std::string::npos) {
        const size_t end = text.find_first_of(";\r\n", slash);
        const std::string name =
            text.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
        std::vector<uint8_t> exe(64 * 1024);
        iso.ReadFile(name, exe.data(), exe.size());
        (void)iso.GetFileSize(name);
    }
    PS1::ISOFileEntry entry;
    iso.FindFile("A/B/C", entry);
    iso.FindFile("", entry);
    iso.FindFile("/", entry);
    (void)TessalyV4::identify_disc(path, "ABCD-12345", 0, false, data[0] & 2);
    (void)TessalyV4::scan_boot_serial(data, size);
    return 0;
}
