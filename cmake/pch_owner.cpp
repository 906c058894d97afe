// Owns the precompiled header that the libraries of the module reuse.
namespace zr {
int precompiledHeaderOwner() { return 0; }
}  // namespace zr
