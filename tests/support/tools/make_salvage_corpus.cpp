// Writes the salvage fuzz target's seeds: random sound archives with one damage of
// each kind, named after it.
#include <cstdio>
#include <random>
#include <string>

#include "archive_damage.h"

// Builds three random archives for each of the five damage kinds, then writes a damaged copy of
// each under the kind's name and a counter from 0 to 2.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_salvage_corpus DIRECTORY\n");
        return 2;
    }
    std::mt19937 rng(2023);
    for (int kind = 0; kind < 5; kind++) {
        for (int i = 0; i < 3; i++) {
            const vevkit::Bytes sound = vevkit::build_archive(vevkit::random_archive(rng, 6));
            vevkit::Damage damage = vevkit::random_damage(sound.size(), rng);
            // random_damage chooses the kind itself, so it is drawn again until the wanted one
            // comes. The draws use up rng, and the next archive depends on them.
            while (damage.kind != static_cast<vevkit::DamageKind>(kind))
                damage = vevkit::random_damage(sound.size(), rng);
            std::string name = vevkit::damage_kind_name(damage.kind);
            for (char& c : name)
                if (c == ' ')
                    c = '-';
            vevkit::write_file(std::string(argv[1]) + "/" + name + "-" + std::to_string(i) + ".vev",
                               vevkit::apply_damage(sound, damage));
        }
    }
    return 0;
}
