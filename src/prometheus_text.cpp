#include "prometheus_text.h"

std::string PrometheusText(const std::vector<Device>&) { return {}; }
