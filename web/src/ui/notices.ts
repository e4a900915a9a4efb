// Notices at the bottom centre. Code outside React reports through this
// object so that tests can watch it.
import { toast } from "sonner";

export interface Notices {
  error(message: string): void;
  warning(message: string): void;
  info(message: string): void;
}

export const notices: Notices = {
  error: (message) => void toast.error(message),
  warning: (message) => void toast.warning(message),
  info: (message) => void toast.info(message),
};
