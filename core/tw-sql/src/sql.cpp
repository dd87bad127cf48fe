// placeholder so the component has a translation unit until its sources land
namespace tw::sql {}
