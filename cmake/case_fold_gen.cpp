// Writes the Unicode simple case folding of this machine's ICU as a C++ source: every code
// point whose fold differs from itself, with its fold, in code point order. Run at build
// time on the build machine, so that the programs themselves need no ICU (Windows has none
// that a mingw-w64 program can link).
// Usage: case_fold_gen OUT.cpp
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.cpp\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const std::string tmp = out + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        std::perror(tmp.c_str());
        return 1;
    }
    UVersionInfo unicode;
    u_getUnicodeVersion(unicode);
    char version[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(unicode, version);
    std::fprintf(f,
                 "// Generated at build time by cmake/case_fold_gen.cpp from ICU %s (Unicode %s). Do not edit.\n"
                 "#include \"engine/case_fold.h\"\n\n"
                 "namespace qv::case_fold_detail {\n\n"
                 "const CaseFoldPair kTable[] = {\n",
                 U_ICU_VERSION, version);
    long count = 0;
    for (UChar32 c = 0; c <= 0x10FFFF; c++) {
        UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (folded == c) continue;
        std::fprintf(f, "    {0x%04X, 0x%04X},\n", unsigned(c), unsigned(folded));
        count++;
    }
    std::fprintf(f, "};\nconst std::size_t kTableSize = %ld;\n\n}  // namespace qv::case_fold_detail\n", count);
    bool ok = !std::ferror(f);
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::perror(out.c_str());
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
