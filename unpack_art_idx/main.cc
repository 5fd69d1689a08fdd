// unpack_art_idx: makes the index again, byte for byte, from its pack and the gathered
// text, which gives every article's length.
#include "art_files.h"
#include "index_pack.h"
#include "report.h"
#include "run.h"

#include <cinttypes>
#include <vector>

namespace art {

static int unpack() {
    if (const int status = refuse_stdout_on(INDEX_FILE, {GATHERED_FILE, PACK_FILE})) return status;
    static loaded_file gathered{}, pack{};  // held until process exit, as the programs hold what they load
    for (const auto& [name, loaded] : {std::pair{GATHERED_FILE, &gathered}, std::pair{PACK_FILE, &pack}})
        if (const art_status s = load_whole_file(name, loaded); !s.ok()) return fail(s);
    // The index is made, and proven against the pack's checksum, before the output is touched.
    std::vector<unsigned char> index;
    const pack_outcome p = unpack_index(gathered.data, gathered.size, pack.data, pack.size, &index);
    if (p.code == ART_E_REFUSED) return refuse_input(PACK_FILE, p.reason, {&gathered, &pack});
    if (!p.ok()) return fail(status_of(PACK_FILE, p.code));
    output_file out;
    if (const int status = create_output(out, INDEX_FILE, {{GATHERED_FILE, gathered.file}, {PACK_FILE, pack.file}}))
        return status;
    const art_status work = out.write(0, index.data(), index.size());
    print("n=%" PRIu64 "\n", record_count(index.size()));
    return finish_run(out, end_of_work(out, work, {&gathered, &pack}));
}

}  // namespace art

// What --help prints.
static const char* const USAGE =
    "usage: unpack_art_idx\n"
    "Writes enwik_art_idx from enwik_art_idx.pack, which pack_art_idx wrote, and\n"
    "enwik_text2_vok_r, the text that index gathers: the same bytes as the index packed.\n"
    "A pack that does not belong to that text is refused, and nothing is written.\n"
    "Its files are in the working directory. --help: this; --version: the version. Any other\n"
    "argument is ignored.\n";

int main(int argc, char** argv) { return art::run_main("unpack_art_idx", art::unpack, argc, argv, USAGE); }
