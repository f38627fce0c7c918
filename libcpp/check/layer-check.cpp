// The preprocessor library alone: this program is linked with every object
// of libcpp and with the libraries below it (diag, support, trove), so it
// fails to link as soon as libcpp reaches a layer above them.
int main()
{
  return 0;
}
