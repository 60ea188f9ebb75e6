// Reads a stored tree of the collocation-tree file made of the input, as
// full extract reads a row's tree back, and walks it. Damage must raise
// EError naming the file.
#include "FuzzSupport.h"
#include "colloc/ExtensionTree.h"
#include "platform/EError.h"

using namespace tessary;

namespace {

template <class TNode>
int64_t Walk(const TNode& ANode, int ALevel) {
  int64_t sum = ANode.Frequency() + ANode.CalcFreq(ALevel, 2);
  for (const auto& child : ANode.Children()) {
    if (child.Node) sum += Walk(*child.Node, ALevel + 1);
  }
  return sum;
}

template <class TNode>
void ReadTree(const uint8_t* data, size_t size) {
  const std::string name = "CTfuzz";
  colloctree::TTreeReader reader(reinterpret_cast<const char*>(data), size, name);
  try {
    const auto root = TNode::CreateFromStream(reader);
    Walk(*root, 2);
  } catch (const EError& e) {
    if (std::string(e.what()).find(name) == std::string::npos) std::abort();
  }
}

}  // namespace

// Input: a Byte (bit 0: a tagged tree), then the stored node.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    ReadTree<TQNode>(data + 1, size - 1);
  } else {
    ReadTree<TDNode>(data + 1, size - 1);
  }
  return 0;
}
