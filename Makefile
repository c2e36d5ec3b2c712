# Quick start: `make run` and `make test`. Everything builds with CMake underneath.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60

.PHONY: all build run test check-sanitize demo fuzz bench bench-deps clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# Lists, tests and extracts the demo archive into a fresh temporary folder.
run: build
	./$(BUILD)/deded l examples/demo.vev
	./$(BUILD)/deded t examples/demo.vev
	@dir=$$(mktemp -d) && echo "Extracting into $$dir" && \
	  cd "$$dir" && "$(CURDIR)/$(BUILD)/deded" x "$(CURDIR)/examples/demo.vev" && \
	  echo "Extracted into $$dir:" && find . -type f | sort

test: build
	$(call require_tests,$(BUILD))
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

check-sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=clang++ -DDEDED_STATIC_CXX_RUNTIME=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(call require_tests,$(SANITIZE_BUILD))
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# Rebuilds examples/demo.vev with the test-support writer and encoders.
demo: build
	$(call require_tests,$(BUILD))
	./$(BUILD)/make_demo_archive examples/demo.vev

# libFuzzer targets with ASan and UBSan; each runs FUZZ_SECONDS from the seed corpus.
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DDEDED_FUZZ=ON -DDEDED_TESTS=OFF -DDEDED_STATIC_CXX_RUNTIME=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	for target in fuzz_list_test fuzz_extract fuzz_decode fuzz_decode_diff fuzz_existing_files fuzz_salvage_scan; do \
	  seeds="fuzz/corpus fuzz/corpus-found fuzz/regressions"; \
	  case $$target in fuzz_decode*) seeds="fuzz/corpus-streams fuzz/corpus-streams-found";; esac; \
	  if [ $$target = fuzz_existing_files ]; then seeds="fuzz/corpus-files fuzz/corpus-files-found $$seeds"; fi; \
	  if [ $$target = fuzz_salvage_scan ]; then seeds="$$seeds fuzz/corpus-salvage"; fi; \
	  mkdir -p $(FUZZ_BUILD)/corpus-$$target && \
	  if ./$(FUZZ_BUILD)/$$target -max_total_time=$(FUZZ_SECONDS) -max_len=70000 -timeout=10 \
	    -artifact_prefix=$(FUZZ_BUILD)/$$target- -print_final_stats=1 \
	    $(FUZZ_BUILD)/corpus-$$target $$seeds > $(FUZZ_BUILD)/$$target.log 2>&1; \
	  then tail -n 12 $(FUZZ_BUILD)/$$target.log; \
	  else tail -n 60 $(FUZZ_BUILD)/$$target.log; echo "$$target found a fault"; exit 1; fi; \
	done

# deded t and x beside gzip, pigz, libdeflate, cat, cp and tar; writes bench/RESULTS.md.
bench:
	JOBS=$(JOBS) bench/run.sh

# The Debian packages that `make bench` uses.
bench-deps:
	apt-get install -y hyperfine libdeflate-tools pigz || \
	  (apt-get update && apt-get install -y hyperfine libdeflate-tools pigz)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)

# --- Install and packages ---
PREFIX ?= /usr/local
.PHONY: install uninstall package

# Stops with configure's reason (for instance GoogleTest missing) when a build has no tests.
require_tests = @if [ -f $(1)/tests-off.txt ]; then cat $(1)/tests-off.txt >&2; exit 1; fi

# bin/deded, share/man/man1/deded.1 and share/doc/deded/ under DESTDIR and PREFIX.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes the files of the last install, as $(BUILD)/install_manifest.txt lists them;
# give the DESTDIR of that install.
uninstall:
	DESTDIR="$(DESTDIR)" cmake --build $(BUILD) --target uninstall

# deded_<version>_<arch>.deb and deded-<version>-Linux.tar.gz in $(BUILD).
package: build
	cd $(BUILD) && cpack

# --- Web page (web/): the same program compiled to WebAssembly, run in a local page ---
.PHONY: web web-serve web-test web-screenshot web-bench
WEB_PORT ?= 8080

# Builds web/dist/ with Debian's emscripten (installed when missing).
web:
	web/build.sh

# Serves web/dist/ at http://127.0.0.1:$(WEB_PORT)/ until interrupted.
web-serve: web
	node web/tools/serve.mjs $(WEB_PORT)

# The page in headless Chromium, compared with the native build.
web-test: build web
	DEDED_BUILD=$(CURDIR)/$(BUILD) web/test.sh

# Regenerates web/screenshot.png: the page with the demo archive listed and tested.
web-screenshot: build web
	DEDED_BUILD=$(CURDIR)/$(BUILD) WEB_SCREENSHOT=$(CURDIR)/web/screenshot.png web/test.sh

# deded t on a 50 MiB archive in the page against the native binary; writes bench/WEB_RESULTS.md.
web-bench: build web
	bench/web.sh
