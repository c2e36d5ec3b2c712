# Quick start: `make run` and `make test`. Everything builds with CMake underneath.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60

.PHONY: all build run test check-sanitize demo fuzz bench clean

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
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

check-sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# Rebuilds examples/demo.vev with the test-support writer and encoders.
demo: build
	./$(BUILD)/make_demo_archive examples/demo.vev

# libFuzzer targets with ASan and UBSan; each runs FUZZ_SECONDS from the seed corpus.
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DDEDED_FUZZ=ON -DDEDED_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	for target in fuzz_list_test fuzz_extract fuzz_decode fuzz_existing_files; do \
	  seeds="fuzz/corpus fuzz/corpus-found fuzz/regressions"; \
	  if [ $$target = fuzz_decode ]; then seeds="fuzz/corpus-streams fuzz/corpus-streams-found"; fi; \
	  if [ $$target = fuzz_existing_files ]; then seeds="fuzz/corpus-files fuzz/corpus-files-found $$seeds"; fi; \
	  mkdir -p $(FUZZ_BUILD)/corpus-$$target && \
	  if ./$(FUZZ_BUILD)/$$target -max_total_time=$(FUZZ_SECONDS) -max_len=70000 -timeout=10 \
	    -artifact_prefix=$(FUZZ_BUILD)/$$target- -print_final_stats=1 \
	    $(FUZZ_BUILD)/corpus-$$target $$seeds > $(FUZZ_BUILD)/$$target.log 2>&1; \
	  then tail -n 12 $(FUZZ_BUILD)/$$target.log; \
	  else tail -n 60 $(FUZZ_BUILD)/$$target.log; echo "$$target found a fault"; exit 1; fi; \
	done

# deded t against gzip -t on 64 MiB inputs, and peak memory; writes bench/RESULTS.md.
bench:
	bench/run.sh

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
