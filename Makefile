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

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
