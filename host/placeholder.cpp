// Placeholder until the host's units land.
namespace wrenhost {
int Placeholder() { return 0; }
} // namespace wrenhost
