// A machine list with every kind of value the finder has to cope with: numbers, a numeric text,
// memory that is not a number, names in both cases, hosts new and proven. Shared by the finder suite
// and the logic tables.
'use strict';

const fixedList = [
  { id: 'a', gpu_name: 'NVIDIA GeForce RTX 4090', vram_gb: 24, hourly_rate: 60,
    rentals: 4, served_rentals: 3, median_ready_seconds: 5.4 },
  { id: 'b', gpu_name: 'NVIDIA GeForce RTX 3060', vram_gb: 12, hourly_rate: 18.5,
    rentals: 0, served_rentals: 0, median_ready_seconds: null },
  { id: 'c', gpu_name: 'NVIDIA A100', vram_gb: 80, hourly_rate: '150',
    rentals: 2, served_rentals: 2, median_ready_seconds: 12.5 },
  { id: 'd', gpu_name: 'Tesla T4', vram_gb: 16, hourly_rate: 25,
    rentals: 8, served_rentals: 6, median_ready_seconds: 3 },
  { id: 'e', gpu_name: 'Mystery GPU', vram_gb: 'unknown', hourly_rate: 40 },
  { id: 'f', gpu_name: 'rtx 4090 laptop', vram_gb: 16, hourly_rate: 60,
    rentals: 3, served_rentals: 0, median_ready_seconds: null },
];

module.exports = { fixedList };
