# Front doors: `make run` and `make test`. Everything else is CMake.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
WERROR := $(if $(CI),ON,OFF)

.PHONY: run test deps release

deps:
	@bash scripts/install-deps

release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTOWBOX_WERROR=$(WERROR) \
	  -DSTOWBOX_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

# The service in the foreground on the default repository (made on first
# start); `make run DEMO=FOLDER` also adds a daily backup task for FOLDER.
# Ctrl-C stops it.
run: release
	@$(if $(DEMO),$(RELEASE_DIR)/cli/stowbox-cli tasks add "$(DEMO)" &&) \
	  exec $(RELEASE_DIR)/cli/stowbox-cli run --create-default

# Tests keep their asserts: RelWithDebInfo without NDEBUG.
test: deps
	@bash scripts/install-deps test
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DSTOWBOX_WERROR=$(WERROR) >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
