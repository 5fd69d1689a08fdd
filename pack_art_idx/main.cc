// pack_art_idx: writes the index in the bits its order needs: the lengths of the articles
// are left to the gathered text, which holds them, and only the order is kept.
#include "art_files.h"
#include "index_pack.h"
#include "report.h"
#include "run.h"

#include <cinttypes>
#include <vector>

namespace art {

static int pack() {
    if (const int status = refuse_stdout_on(PACK_FILE, {TEXT_FILE, INDEX_FILE})) return status;
    static loaded_file text{}, index{};  // held until process exit, as the programs hold what they load
    for (const auto& [name, loaded] : {std::pair{TEXT_FILE, &text}, std::pair{INDEX_FILE, &index}})
        if (const art_status s = load_whole_file(name, loaded); !s.ok()) return fail(s);
    // The pack is made, and the index proven to be the text's, before the output is touched.
    std::vector<unsigned char> packed;
    const pack_outcome p = pack_index(text.data, text.size, index.data, index.size, &packed);
    if (p.code == ART_E_REFUSED) return refuse_input(INDEX_FILE, p.reason, {&text, &index});
    if (!p.ok()) return fail(status_of(INDEX_FILE, p.code));
    output_file out;
    if (const int status = create_output(out, PACK_FILE, {{TEXT_FILE, text.file}, {INDEX_FILE, index.file}}))
        return status;
    const art_status work = out.write(0, packed.data(), packed.size());
    print("n=%" PRIu64 "\n%s: %" PRIu64 " bytes, for an index of %" PRIu64 "\n", record_count(index.size), PACK_FILE,
          uint64_t{packed.size()}, index.size);
    return finish_run(out, end_of_work(out, work, {&text, &index}));
}

}  // namespace art

// What --help prints.
static const char* const USAGE =
    "usage: pack_art_idx\n"
    "Writes enwik_art_idx.pack: the order of enwik_art_idx in the bits it needs, the articles'\n"
    "lengths left to the gathered text; unpack_art_idx makes the index again from it and\n"
    "enwik_text2_vok_r. The index must hold every article of enwik_text2_vok once, the last\n"
    "one last, as the builder's records do in any order.\n"
    "Its files are in the working directory. --help: this; --version: the version. Any other\n"
    "argument is ignored.\n";

int main(int argc, char** argv) { return art::run_main("pack_art_idx", art::pack, argc, argv, USAGE); }
